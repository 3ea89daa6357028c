/*
 * Turns a preview request for a copy into one outcome: a web address opened through the workspace,
 * a text in a popover beside its row, a file in the preview window, or a file handed to the
 * desktop. previewCopy checks the request, records the chosen copy and moves a key filter onto the
 * focused widget before choosing. The chosen copy is reset when the preview window closes or its
 * file cannot be shown.
 */
#include "windows/CopyPreviewer.h"

#include "base/Logging.h"
#include "core/TextBounds.h"
#include "platform/Workspace.h"
#include "store/TaskManager.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/PreviewWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>

namespace {
// The text preview is a notification to screen readers: they read out a
// notification as it shows, and the preview takes no focus that they would
// follow.
QAccessibleInterface* textPreviewAccessibility(const QString& className, QObject* object)
{
    // Only that class gets the notification role; returning null leaves every other object to Qt's
    // other factories.
    if (className == QLatin1String("CopyTextPreviewController") && object && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    }
    return nullptr;
}
} // namespace

CopyPreviewer::CopyPreviewer(TaskManager& taskManager, QWidget* window)
    : QObject(window), previewPanel(new PreviewWindow(window)), tm(taskManager)
{
    // The static installs the factory once per process, however many previewers are made; the
    // comma expression only gives it a value.
    static const bool accessible = (QAccessible::installFactory(textPreviewAccessibility), true);
    Q_UNUSED(accessible);
    connect(previewPanel, &PreviewWindow::closed, this, &CopyPreviewer::endPreviewPanelControl);
}

void CopyPreviewer::previewCopy(const QVariant& object, QWidget* view)
{
    if (object.typeId() != QMetaType::QVariantMap) {
        return;
    }
    const QVariantMap info = object.toMap();
    const CopyRef copy = info.value("copy").value<CopyRef>();
    const QVariant rectValue = info.value("rect");
    // A request without a copy, or whose rect is neither QRect nor QRectF, is dropped before any
    // state changes.
    if (!copy || (rectValue.typeId() != QMetaType::QRect && rectValue.typeId() != QMetaType::QRectF)) {
        return;
    }
    const QRect rect = rectValue.toRectF().toRect();

    chosenCopy = copy;
    keepKeysWith(view);

    // A copy with a web address never reaches the text or file preview, and opens nothing without
    // a workspace.
    if (const std::optional<QUrl> address = tm.webURL(copy)) {
        if (tm.workspace) {
            tm.workspace->openURL(*address);
        }
        return;
    }
    const std::optional<QString> text = TaskManager::plainText(copy);
    if (!text) {
        showPreviewPanel();
        return;
    }
    showTextPopover(*text, rect, view);
}

void CopyPreviewer::showTextPopover(const QString& text, const QRect& rect, QWidget* view)
{
    auto* popover = new CopyTextPreviewController(tm); // it deletes itself once closed
    // The previous popover closes only after the new one exists; the QPointer turns null once a
    // closed popover deletes itself.
    if (chosenPopover) {
        chosenPopover->close();
    }
    popover->setText(text);
    popover->setAccessibleName(tr("Preview"));
    popover->setAccessibleDescription(TextBounds::forLayout(text, TextBounds::kMaxShownCharacters));
    popover->showRelativeToRect(rect, view);
    chosenPopover = popover;
}

void CopyPreviewer::closePreview()
{
    if (chosenPopover && chosenPopover->isVisible()) {
        // Queued, so the event being handled finishes before the popover closes.
        QMetaObject::invokeMethod(chosenPopover, &QWidget::close, Qt::QueuedConnection);
    }
}

bool CopyPreviewer::closeShownPreview()
{
    bool shown = false;
    if (chosenPopover && chosenPopover->isVisible()) {
        chosenPopover->close();
        shown = true;
    }
    if (previewPanel->isVisible()) {
        previewPanel->close();
        shown = true;
    }
    return shown;
}

void CopyPreviewer::keepKeysWith(QWidget* view)
{
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the view's window counts as none, so the filter just leaves the previous
    // owner.
    if (!view || !focused || !view->window()->isAncestorOf(focused)) {
        focused = nullptr;
    }
    if (keyOwner_ && keyOwner_ != focused) {
        keyOwner_->removeEventFilter(this);
    }
    keyOwner_ = focused;
    if (keyOwner_) {
        // Installed last, so it sees the keys before the widget's own filters.
        keyOwner_->installEventFilter(this);
    }
}

bool CopyPreviewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == keyOwner_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool closingKey = key->key() == Qt::Key_Space || key->key() == Qt::Key_Escape;
        // Only a bare key counts, the keypad flag aside: Shift+Space reaches the list. The key is
        // swallowed only when something was closed, so with no preview shown Space and Escape act
        // as usual.
        if (closingKey && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && closeShownPreview()) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<QUrl> CopyPreviewer::previewItem() const
{
    if (!chosenCopy) {
        return std::nullopt;
    }
    // The curl path comes first, then url, both as local paths; only a copy with neither asks the
    // task manager for a text file.
    if (!chosenCopy->curl.isEmpty()) {
        return QUrl::fromLocalFile(chosenCopy->curl);
    }
    if (!chosenCopy->url.isEmpty()) {
        return QUrl::fromLocalFile(chosenCopy->url);
    }
    return tm.textFileURL(chosenCopy);
}

void CopyPreviewer::showPreviewPanel()
{
    const std::optional<QUrl> item = previewItem();
    if (!item) {
        endPreviewPanelControl();
        return;
    }
    const QString path = item->toLocalFile();
    if (!QFileInfo::exists(path)) {
        qCWarning(lcWindows).noquote() << "failed to preview " + path + ": the file is gone";
        endPreviewPanelControl();
        return;
    }
    // When the panel shows the file, the chosen copy stays until the panel's closed signal.
    if (!previewPanel->showFile(path)) {
        // Neither an image nor a text: the desktop's own application shows it.
        if (tm.workspace) {
            tm.workspace->openURL(*item);
        }
        endPreviewPanelControl();
    }
}

void CopyPreviewer::endPreviewPanelControl()
{
    chosenCopy.reset();
}
