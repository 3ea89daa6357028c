#include "windows/CopyTextPreviewController.h"

#include "core/TextBounds.h"
#include "store/TaskManager.h"
#include "windows/ColorEmoji.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int widthBeyondRow = 20;
constexpr int textInset = 4;
// Below its row, a preview has room for at least this many lines.
constexpr int shortestPreviewLines = 4;
} // namespace

CopyTextPreviewController::CopyTextPreviewController(TaskManager& taskManager, QWidget* parent)
    : QFrame(parent), tm(taskManager), previewTextView(new QPlainTextEdit(this))
{
    setObjectName(tm.g.textPreview);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::NoFocus);
    // The text keeps a small inset at its sides, on the text's own background.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    const int frame = frameWidth();
    layout->setContentsMargins(frame + textInset, frame, frame + textInset, frame);
    layout->addWidget(previewTextView);

    previewTextView->setObjectName("previewTextView");
    // As small as the text: the popover's height is the text's.
    previewTextView->setMinimumSize(0, 0);
    previewTextView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    previewTextView->setReadOnly(true);
    // A read-only text box would still eat Space and the arrows.
    previewTextView->setFocusPolicy(Qt::NoFocus);
    previewTextView->setFrameShape(QFrame::NoFrame);
    previewTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewTextView->document()->setDocumentMargin(0);
    previewTextView->setFont(tm.previewFont()); // the font its height is measured in
}

void CopyTextPreviewController::setText(const QString& fullText)
{
    // What the popover lays out, and measures for its size.
    const QString text = TextBounds::forLayout(fullText, TextBounds::kMaxShownCharacters);
    text_ = text;
    QPointer<CopyTextPreviewController> self(this);
    tm.q0.addOperation([self, text] {
        if (!self) {
            return;
        }
        self->previewTextView->setPlainText(text);
        ColorEmoji::colorDocument(*self->previewTextView->document());
        self->previewTextView->moveCursor(QTextCursor::Start);
        self->previewTextView->verticalScrollBar()->setValue(0);
    });
}

QSize CopyTextPreviewController::popoverSize(int rowWidth) const
{
    const int width = rowWidth + widthBeyondRow;
    const qreal height = tm.previewTextHeight(rowWidth, text_);
    return {width, height > 0 ? int(std::ceil(height)) : width / 3};
}

void CopyTextPreviewController::showRelativeToRect(const QRect& rect, QWidget* view)
{
    if (parentWidget() != view) {
        setParent(view);
    }
    const QSize wanted = popoverSize(rect.width());
    // Below the row, where there is room for a few lines at least; else above
    // it where there is more room, up to the list's top.
    const auto* list = view->findChild<QAbstractItemView*>();
    const int listTop = list ? list->mapTo(view, QPoint()).y() : 0;
    const int roomBelow = qMax(0, view->height() - (rect.bottom() + 1));
    const int roomAbove = qMax(0, rect.top() - listTop);
    const int fewLines = QFontMetrics(previewTextView->font()).lineSpacing() * shortestPreviewLines;
    const bool below = roomBelow >= qMin(wanted.height(), fewLines) || roomBelow >= roomAbove;
    const QSize size(qMin(wanted.width(), view->width()), qMin(wanted.height(), below ? roomBelow : roomAbove));
    const int top = below ? rect.bottom() + 1 : rect.top() - size.height();
    // The text fits the height measured for it; a scroll bar only where the room
    // cut the box shorter, or where the text could not be measured.
    const bool measured = tm.previewTextHeight(rect.width(), text_) > 0 && size.height() == wanted.height();
    previewTextView->setVerticalScrollBarPolicy(measured ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    const int left = qBound(0, rect.left() - widthBeyondRow / 2, view->width() - size.width());
    setGeometry(QRect(QPoint(left, top), size));
    qApp->installEventFilter(this);
    show();
    raise();
}

bool CopyTextPreviewController::scrollText(int key)
{
    QScrollBar* bar = previewTextView->verticalScrollBar();
    if (bar->maximum() <= bar->minimum()) {
        return false; // all of it shows: the keys are the list's
    }
    const std::pair<int, QAbstractSlider::SliderAction> actions[] = {
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
        {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
    };
    for (const auto& [scrollKey, action] : actions) {
        if (key == scrollKey) {
            bar->triggerAction(action);
            return true;
        }
    }
    return false;
}

bool CopyTextPreviewController::eventFilter(QObject* watched, QEvent* event)
{
    // The keys that read on go to the text while it shows, in its window.
    if (event->type() == QEvent::KeyPress && isVisible() && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == window()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && scrollText(key->key())) {
            return true;
        }
    }
    // Transient: a press anywhere else closes it.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != this && !isAncestorOf(widget)) {
            close();
        }
    }
    return QFrame::eventFilter(watched, event);
}

void CopyTextPreviewController::closeEvent(QCloseEvent* event)
{
    qApp->removeEventFilter(this);
    QFrame::closeEvent(event);
}
