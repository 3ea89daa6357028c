// TVNCore's image operations on QImage.
//
// Sizes are pixel sizes: a source's device pixel ratio is ignored and every
// result has a device pixel ratio of 1. Results are Format_ARGB32_Premultiplied
// (bitmapImageRepresentation: Format_RGBA8888_Premultiplied).
#include "torven/TVNCore.h"

#include "TVNLog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <sys/stat.h>

using torven::detail::currentExceptionText;
using torven::detail::logError;

namespace {

QImage newCanvas(const QSize &size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return canvas;
    canvas.setDevicePixelRatio(1.0);
    canvas.fill(Qt::transparent);
    return canvas;
}

// Draws the whole of `image` (in pixels) into `target` with source-over.
void drawWhole(QPainter &painter, const QRectF &target, const QImage &image)
{
    painter.drawImage(target, image, QRectF(image.rect()));
}

// Encodes `image` in `format` with the writer options that `configure` sets.
// Answers empty data when Qt cannot write it; `error` then tells why.
template <typename Configure>
QByteArray encode(const QImage &image, const QByteArray &format, Configure configure, QString *error)
{
    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly)) {
        if (error)
            *error = buffer.errorString();
        return QByteArray();
    }
    QImageWriter writer(&buffer, format);
    configure(writer);
    if (!writer.canWrite() || !writer.write(image)) {
        if (error)
            *error = writer.errorString();
        return QByteArray();
    }
    buffer.close();
    return data;
}

QByteArray tiffRepresentation(const QImage &image, QString *error)
{
    return encode(
        image, "tiff",
        [](QImageWriter &writer) {
            writer.setCompression(1); // LZW, lossless
        },
        error);
}

bool entryExists(const QString &path)
{
    // Any directory entry takes the name, a dangling link too.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString freePath(const QString &path)
{
    if (!entryExists(path))
        return path;
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString base = info.completeBaseName(); // the file name without its last extension
    const QString extension = info.suffix();
    for (long counter = 1;; ++counter) {
        const QString name = QStringLiteral("%1 (%2).%3").arg(base).arg(counter).arg(extension);
        const QString candidate = path.contains(QLatin1Char('/')) ? folder + QLatin1Char('/') + name : name;
        if (!entryExists(candidate))
            return candidate;
    }
}

} // namespace

QImage TVNCore::placeholderImageWithBackgroundColor(const QColor &color, const QImage &logo, const QSize &atSize)
{
    try {
        if (atSize.width() <= 0 || atSize.height() <= 0)
            return QImage();
        QImage canvas = newCanvas(atSize);
        if (canvas.isNull())
            return QImage();
        canvas.fill(color.isValid() ? color : QColor(Qt::transparent));

        if (!logo.isNull()) {
            QImage drawn = logo;
            if (drawn.width() > atSize.width() || drawn.height() > atSize.height())
                drawn = resizeImage(drawn, atSize);
            if (!drawn.isNull()) {
                // Centred, so the flipped and unflipped origins agree.
                const qreal x = (atSize.width() - drawn.width()) * 0.5;
                const qreal y = (atSize.height() - drawn.height()) * 0.5;
                QPainter painter(&canvas);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.setOpacity(1.0);
                drawWhole(painter, QRectF(x, y, drawn.width(), drawn.height()), drawn);
            }
        }
        return canvas;
    } catch (...) {
        logError(QStringLiteral("failed to make placeholder image: %1").arg(currentExceptionText()));
        return QImage();
    }
}

QImage TVNCore::resizeImage(const QImage &image, const QSize &toSize)
{
    try {
        if (image.isNull() || toSize.width() <= 0 || toSize.height() <= 0)
            return QImage();
        const int W = toSize.width();
        const int H = toSize.height();
        QImage canvas = newCanvas(toSize);
        if (canvas.isNull())
            return QImage();

        QRectF target(0, 0, W, H);
        if (image.size() != toSize) {
            const double width = image.width();
            const double height = image.height();
            const double rw = double(W) / width;
            const double rh = double(H) / height;
            // The ratio is rounded to single precision: a drawn size that falls on
            // a pixel's edge depends on it, and callers rely on those sizes.
            const float frw = static_cast<float>(rw);
            const float frh = static_cast<float>(rh);
            const double s = static_cast<double>(frw > frh ? frw : frh);
            const double drawnWidth = width * s;
            const double drawnHeight = height * s;
            double x = 0;
            double y = 0;
            if (rw > rh)
                y = (H - drawnHeight) * 0.5; // centred: same from top or bottom
            else if (rh > rw)
                x = (W - drawnWidth) * 0.5;
            target = QRectF(x, y, drawnWidth, drawnHeight);
        }

        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        drawWhole(painter, target, image);
        painter.end();
        return canvas;
    } catch (...) {
        logError(QStringLiteral("failed to resize image: %1").arg(currentExceptionText()));
        return QImage();
    }
}

QImage TVNCore::bitmapImageRepresentation(const QImage &image)
{
    try {
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            return QImage();
        // 8 bits per sample, 4 samples (R, G, B, alpha), not planar, 32 bits per
        // pixel, 4 * width bytes per row; premultiplied like the platform's
        // default bitmap. Converting copies every pixel, as drawing with the
        // copy operation at the origin does.
        QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (bitmap.isNull())
            return QImage();
        bitmap.setDevicePixelRatio(1.0);
        return bitmap;
    } catch (...) {
        logError(QStringLiteral("failed to make bitmap image representation: %1").arg(currentExceptionText()));
        return QImage();
    }
}

bool TVNCore::saveImage(const QImage &image, const QString &toPath)
{
    try {
        if (image.isNull() || toPath.isEmpty())
            return false;
        const QString path = freePath(toPath);
        const QString name = QFileInfo(path).fileName();

        QByteArray data;
        QString error;
        try {
            const QImage bitmap = bitmapImageRepresentation(image);
            if (bitmap.isNull()) {
                error = QStringLiteral("no bitmap");
            } else if (name.endsWith(QLatin1String(".png"))) {
                // Qt's PNG writer has no interlace option: this is a plain
                // (non-interlaced) PNG.
                data = encode(
                    bitmap, "png", [](QImageWriter &) {}, &error);
            } else if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg"))) {
                data = encode(
                    bitmap, "jpeg", [](QImageWriter &writer) { writer.setProgressiveScanWrite(true); }, &error);
            } else if (name.endsWith(QLatin1String(".gif"))) {
                // Qt can read GIF but has no GIF writer. When none is available
                // the failure is logged and the TIFF representation is written
                // instead (under the .gif name).
                if (QImageWriter::supportedImageFormats().contains("gif"))
                    data = encode(
                        bitmap, "gif", [](QImageWriter &) {}, &error);
                else
                    error = QStringLiteral("Qt has no GIF writer");
            } else {
                // TIFF has no lossy compression factor: lossless LZW compression
                // keeps the file small without losing anything.
                data = tiffRepresentation(bitmap, &error);
            }
        } catch (...) {
            error = currentExceptionText();
            data.clear();
        }
        if (data.isEmpty()) {
            logError(QStringLiteral("failed to get bitmap representation: %1, will try tiff representation instead.")
                         .arg(error));
            data = tiffRepresentation(image, nullptr);
        }
        if (data.isEmpty())
            return false;

        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            logError(QStringLiteral("failed to write image to %1: %2").arg(path, file.errorString()));
            return false;
        }
        if (file.write(data) != data.size()) {
            logError(QStringLiteral("failed to write image to %1: %2").arg(path, file.errorString()));
            file.cancelWriting();
            return false;
        }
        if (!file.commit()) {
            logError(QStringLiteral("failed to write image to %1: %2").arg(path, file.errorString()));
            return false;
        }
        return true;
    } catch (...) {
        logError(QStringLiteral("failed to save image: %1").arg(currentExceptionText()));
        return false;
    }
}

QImage TVNCore::convertImage(const QImage &image, BitmapImageFileType toFileType)
{
    try {
        if (image.isNull())
            return QImage();
        QByteArray format;
        switch (toFileType) {
        case BitmapImageFileType::TIFF:
            format = "tiff";
            break;
        case BitmapImageFileType::BMP:
            format = "bmp";
            break;
        case BitmapImageFileType::GIF:
            format = "gif";
            break;
        case BitmapImageFileType::JPEG:
            format = "jpeg";
            break;
        case BitmapImageFileType::PNG:
            format = "png";
            break;
        case BitmapImageFileType::JPEG2000:
            format = "jp2";
            break;
        }
        // Encode the lossless bitmap with no properties and decode it again.
        const QImage bitmap = bitmapImageRepresentation(image);
        QString error;
        const QByteArray data = encode(
            bitmap, format, [](QImageWriter &) {}, &error);
        if (data.isEmpty()) {
            logError(QStringLiteral("failed to convert image with exception: %1").arg(error));
            return QImage();
        }
        QImage converted = QImage::fromData(data, format.constData());
        if (converted.isNull()) {
            logError(QStringLiteral("failed to convert image with exception: cannot decode %1")
                         .arg(QString::fromLatin1(format)));
            return QImage();
        }
        return converted;
    } catch (...) {
        logError(QStringLiteral("failed to convert image with exception: %1").arg(currentExceptionText()));
        return QImage();
    }
}

QImage TVNCore::roundedImageWithBorder(const QImage &image, qreal borderLineWidth, const QColor &borderColor)
{
    try {
        if (image.isNull())
            return QImage();
        const int w = image.width();
        const int h = image.height();
        QImage canvas = newCanvas(image.size());
        if (canvas.isNull())
            return QImage();

        // The circle (0, 0, w, w) is taken in y-up coordinates, whose origin is
        // the image's lower-left corner: the circle touches the left and bottom
        // edges. In Qt's top-left coordinates that is
        // the square (0, h - w, w, w): for a tall image (h > w) the circle sits
        // at the image's bottom, for a wide one (h < w) it reaches above the top
        // edge and is cut by it, for a square one it is the inscribed circle.
        const QRectF circle(0, h - w, w, w);
        const qreal width = borderLineWidth > 0 ? borderLineWidth : 0; // 0 = cosmetic 1 px

        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform); // high interpolation
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        drawWhole(painter, QRectF(0, 0, w, h), image);
        if (borderColor.isValid()) {
            QPen pen(borderColor, width);
            pen.setCosmetic(width == 0);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        }
        // Clip both the picture and its border to the circle. QPainter's clip
        // paths are not antialiased on raster images; keeping what lies inside
        // an antialiased filled circle (destination-in) gives the smooth edge.
        QImage mask = newCanvas(image.size());
        {
            QPainter maskPainter(&mask);
            maskPainter.setRenderHint(QPainter::Antialiasing);
            maskPainter.setPen(Qt::NoPen);
            maskPainter.setBrush(QColor(0, 0, 0, 255));
            QPainterPath clip;
            clip.setFillRule(Qt::OddEvenFill);
            clip.addEllipse(circle);
            maskPainter.drawPath(clip);
        }
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask); // covers the whole canvas
        painter.end();
        return canvas;
    } catch (...) {
        logError(QStringLiteral("failed to make rounded image: %1").arg(currentExceptionText()));
        return QImage();
    }
}
