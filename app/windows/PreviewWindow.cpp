#include "windows/PreviewWindow.h"

#include "store/TextBounds.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), pages_(new QStackedWidget(this)), image_(new QLabel(pages_)),
      text_(new QPlainTextEdit(pages_))
{
    setObjectName("previewWindow");
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(1, 1);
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
    if (!isVisible() && parentWidget()) {
        // Over the middle of the window it previews for.
        QRect frame(QPoint(), size());
        frame.moveCenter(parentWidget()->window()->frameGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    return true;
}

bool PreviewWindow::loadImage(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return false;
    }
    pixmap_ = QPixmap::fromImage(image);
    pages_->setCurrentWidget(image_);
    // As large as the image, within most of the screen.
    const QSize room = (screen() ? screen()->availableSize() : QSize(1280, 800)) * 0.8;
    resize(pixmap_.size().boundedTo(room).expandedTo(QSize(320, 240)));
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
    const QSize room = image_->size() * ratio;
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
    emit closed();
}
