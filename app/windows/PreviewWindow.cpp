/*
 * Shows one file in a window of its own: as an image when QImageReader can decode it, otherwise as
 * plain text, on two pages of a stacked widget. showFile tries the image first and places the
 * window against its parent's window only when not yet visible. It then fits the window to the
 * screen and shows it. After showWithoutFocus it opens beside that window without being activated.
 * The full pixmap is kept and rescaled each time the image label resizes, so earlier downscaling
 * never loses detail. Escape or Space closes the window, and any hiding emits closed.
 */
#include "windows/PreviewWindow.h"

#include "controls/AccessibleWindow.h"
#include "controls/ScreenFit.h"
#include "core/TextBounds.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// An image preview is at least this large.
constexpr QSize smallestImageSize(320, 240);
} // namespace

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), pages_(new QStackedWidget(this)), image_(new QLabel(pages_)),
      text_(new QPlainTextEdit(pages_))
{
    makeWindowsAccessibleAsWindows();
    setObjectName("previewWindow");
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(1, 1);
    // With an ignored size policy the pixmap never sets the window's size; the window sizes the
    // label and the image follows.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_->installEventFilter(this); // the image follows the label's size
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    pages_->addWidget(image_);
    pages_->addWidget(text_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
}

bool PreviewWindow::showFile(const QString& path)
{
    if (!loadImage(path) && !loadText(path)) {
        return false;
    }
    setWindowTitle(QFileInfo(path).fileName());
    // A window already shown keeps the place it has.
    if (!isVisible() && parentWidget()) {
        place(parentWidget()->window()->frameGeometry());
    }
    ScreenFit::fitToScreen(*this);
    show();
    raise();
    if (!testAttribute(Qt::WA_ShowWithoutActivating)) {
        activateWindow();
    }
    return true;
}

void PreviewWindow::place(const QRect& owner)
{
    // By default the window is centred on its owner.
    QRect frame(QPoint(), size());
    frame.moveCenter(owner.center());
    const QScreen* shown = QGuiApplication::screenAt(owner.center());
    if (testAttribute(Qt::WA_ShowWithoutActivating) && shown) {
        // The window it leaves the keyboard to stays in sight: beside it, on the
        // side with more room, as wide as that room allows.
        const QRect area = shown->availableGeometry();
        const int roomRight = area.right() - owner.right();
        const int roomLeft = owner.left() - area.left();
        const int room = qMax(roomLeft, roomRight);
        // If the owner's right edge is at 1000 on a screen ending at 1919, roomRight is 919; with
        // roomLeft 200 the window starts at x 1001, at most 919 wide. If neither side has 320
        // pixels, it stays centred.
        if (room >= smallestImageSize.width()) {
            frame.setSize(frame.size().boundedTo(QSize(room, area.height())));
            if (roomRight >= roomLeft) {
                frame.moveLeft(owner.right() + 1);
            } else {
                frame.moveRight(owner.left() - 1);
            }
            // The top lines up with the owner's, moved up as needed so the bottom stays on the
            // screen.
            frame.moveTop(qBound(area.top(), owner.top(), area.bottom() + 1 - frame.height()));
            resize(frame.size());
        }
    }
    move(frame.topLeft());
}

void PreviewWindow::showWithoutFocus()
{
    // A tool window: showing a plain window would close the popup it belongs to.
    setWindowFlags(Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

bool PreviewWindow::loadImage(const QString& path)
{
    QImageReader reader(path);
    // The image is turned as its own orientation data asks.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    pixmap_ = QPixmap::fromImage(image);
    pages_->setCurrentWidget(image_);
    // As large as the image, within most of the screen.
    const QSize room = (screen() ? screen()->availableSize() : QSize(1280, 800)) * 0.8;
    resize(pixmap_.size().boundedTo(room).expandedTo(smallestImageSize));
    fitImage(); // the label's resize fits it again once the window has its size
    return true;
}

bool PreviewWindow::loadText(const QString& path)
{
    if (!QMimeDatabase().mimeTypeForFile(path).inherits("text/plain")) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    pixmap_ = QPixmap();
    // At most maxTextBytes bytes are read, so a large file shows only its start.
    const QString text = QString::fromUtf8(file.read(maxTextBytes));
    text_->setPlainText(TextBounds::forLayout(text, text.size()));
    pages_->setCurrentWidget(text_);
    resize(720, 540);
    return true;
}

void PreviewWindow::fitImage()
{
    if (pixmap_.isNull()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The room is in device pixels: at ratio 2, a 400x300 label holds 800x600 pixels, so the image
    // stays sharp.
    const QSize room = image_->size() * ratio;
    // Only larger images are scaled down; smaller ones keep their own size, centred in the label.
    QPixmap shown = pixmap_.width() > room.width() || pixmap_.height() > room.height()
                        ? pixmap_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : pixmap_;
    shown.setDevicePixelRatio(ratio);
    image_->setPixmap(shown);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == image_ && event->type() == QEvent::Resize) {
        fitImage();
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Any hiding, close() included, emits closed.
    emit closed();
}
