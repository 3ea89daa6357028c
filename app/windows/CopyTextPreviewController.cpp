#include "windows/CopyTextPreviewController.h"

#include "store/TaskManager.h"
#include "store/TextBounds.h"
#include "windows/ColorEmoji.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {
constexpr int widthBeyondRow = 20;
constexpr int textInset = 4;
// More than any stored text has; an older store may hold longer ones.
constexpr qsizetype maxPreviewCharacters = 65536;
} // namespace

CopyTextPreviewController::CopyTextPreviewController(TaskManager& taskManager, QWidget* parent)
    : QFrame(parent, Qt::Popup), tm(taskManager), previewTextView(new QPlainTextEdit(this))
{
    setObjectName(tm.g.textPreview);
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    // The text keeps a small inset at its sides, on the text's own background.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    const int frame = frameWidth();
    layout->setContentsMargins(frame + textInset, frame, frame + textInset, frame);
    layout->addWidget(previewTextView);

    previewTextView->setObjectName("previewTextView");
    previewTextView->setReadOnly(true);
    previewTextView->setFrameShape(QFrame::NoFrame);
    previewTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewTextView->document()->setDocumentMargin(0);
    QFont font = previewTextView->font();
    font.setPointSizeF(tm.settingIsOn(tm.g.useLargeFont) ? tm.g.copyPreviewFontSizeLarge
                                                         : tm.g.copyPreviewFontSizeNormal);
    previewTextView->setFont(font);
}

void CopyTextPreviewController::setText(const QString& fullText)
{
    // What the popover lays out, and measures for its size.
    const QString text = TextBounds::forLayout(fullText, maxPreviewCharacters);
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
    resize(popoverSize(rect.width()));
    const QPoint below = view->mapToGlobal(QPoint(rect.left() - widthBeyondRow / 2, rect.bottom() + 1));
    QPoint position = below;
    if (const QScreen* screen = view->screen()) {
        const QRect available = screen->availableGeometry();
        if (position.y() + height() > available.bottom() + 1) {
            position.setY(view->mapToGlobal(rect.topLeft()).y() - height());
        }
        position.setX(qBound(available.left(), position.x(), qMax(available.left(), available.right() + 1 - width())));
        position.setY(qMax(available.top(), position.y()));
    }
    move(position);
    show();
}

void CopyTextPreviewController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}
