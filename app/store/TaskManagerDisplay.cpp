/*
 * Turns stored copies into what the list and previews show: relative dates, length and size text,
 * display text, thumbnails, fonts and the app version, mostly by handing off to CopyFormat and the
 * copy cache. The calls that read the store, lay out text or load a thumbnail queue their work on
 * q1 and call their completion from inside that operation. When a copy is null or lacks what they
 * need, they return without ever calling the completion. Font size and display width are both in
 * device-independent pixels, so layout budgets stay comparable.
 */
#include "store/TaskManager.h"

#include "core/CopyFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <algorithm>
#include <limits>

namespace {
// The size of the program's font in the units of the display width. Both are
// device-independent pixels here, so a 10-point font on a 96-dpi desktop counts
// as 13, like the 13-point system font the width was chosen for.
int systemFontSize()
{
    return QFontInfo(QGuiApplication::font()).pixelSize();
}

// Only a QString property counts: no application, an unset key or a value of another type all give
// the fallback.
QString applicationString(const char* key, const QString& fallback)
{
    const QCoreApplication* app = QCoreApplication::instance();
    const QVariant value = app ? app->property(key) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}
} // namespace

qint64 TaskManager::nextRelativeDateChange(qint64 created, qint64 now)
{
    return CopyFormat::nextRelativeDateChange(created, now);
}

QString TaskManager::relativeDateText(qint64 created, qint64 now)
{
    return CopyFormat::relativeDateText(created, now);
}

// A null copy or an empty digest returns without calling the completion, so a caller must not wait
// on it.
void TaskManager::lengthText(const CopyRef& copy, std::function<void(QString)> completion)
{
    if (!copy || copy->md5.isEmpty()) {
        return;
    }
    q1.addOperation(
        [this, md5 = copy->md5, completion = std::move(completion)] {
            // A copy the store cannot read shows no length.
            const std::optional<Copy> stored = managedObjectContext().fetchCopy(md5).value_or(std::nullopt);
            // Reads the copy again from the store by digest instead of using the shared CopyRef,
            // so the length reflects what is stored.
            completion(stored ? lengthTextOf(*stored) : QString());
        },
        QualityOfService::Utility);
}

QString TaskManager::lengthTextOf(const Copy& copy)
{
    return CopyFormat::lengthText(copy);
}

void TaskManager::displayText(const CopyRef& copy, std::function<void(QString)> completion)
{
    if (!copy || copy->content.isEmpty()) {
        return;
    }
    // Width and font size are taken now, at call time, and copied into the operation with the
    // content, which then reads no TaskManager state.
    q1.addOperation(
        [content = copy->content, width = displayWidth(), fontSize = systemFontSize(),
         completion = std::move(completion)] { completion(CopyFormat::displayText(content, width, fontSize)); },
        QualityOfService::Utility);
}

QString TaskManager::displayTextOf(const Copy& copy) const
{
    if (copy.isPicture()) {
        // Its file name is only its digest: what it is and its size read better.
        const QSize size = QImageReader(copy.curl).size();
        // QImageReader reads only the size from the file, so an 800 by 600 picture shows as
        // "Image, 800 × 600"; a missing or unreadable file leaves just "Image".
        return size.isValid() ? tr("Image, %1 × %2").arg(size.width()).arg(size.height()) : tr("Image");
    }
    return CopyFormat::displayText(copy.content, displayWidth(), systemFontSize());
}

void TaskManager::thumbnailImage(const CopyRef& copy, std::function<void(std::optional<QImage>)> completion)
{
    if (!copy || copy->curl.isEmpty()) {
        return;
    }
    // A file that is gone when the operation runs gets no answer at all, not an empty image.
    q1.addOperation(
        [this, curl = copy->curl, completion = std::move(completion)] {
            if (QFileInfo::exists(curl)) {
                completion(cache_.loadListThumbnail(curl));
            }
        },
        QualityOfService::Utility);
}

std::optional<QImage> TaskManager::knownThumbnail(const CopyRef& copy) const
{
    return copy ? cache_.knownThumbnail(*copy) : std::nullopt;
}

std::optional<QImage> TaskManager::menuThumbnail(const CopyRef& copy) const
{
    return copy ? cache_.menuThumbnail(*copy) : std::nullopt;
}

QString TaskManager::fileSizeText(const QString& path)
{
    return CopyFormat::fileSizeText(path);
}

QString TaskManager::characterCountText(qint64 count)
{
    return CopyFormat::characterCountText(count);
}

std::optional<QString> TaskManager::plainText(const CopyRef& copy)
{
    return copy ? CopyFormat::plainText(*copy) : std::nullopt;
}

qreal TaskManager::previewTextHeight(qreal width, const QString& text) const
{
    return CopyFormat::previewTextHeight(previewFont(), width, text);
}

QFont TaskManager::previewFont() const
{
    // Sized in the unit of the display width, like the font of the row budget.
    QFont font = QGuiApplication::font();
    // The setting picks one of the two preview sizes, rounded to whole pixels, in the same unit as
    // the display width.
    font.setPixelSize(qRound(settingIsOn(g.useLargeFont) ? g.copyPreviewFontSizeLarge : g.copyPreviewFontSizeNormal));
    return font;
}

float TaskManager::displayWidth() const
{
    // A fixed width in device-independent pixels, independent of the real screen, that display
    // text is laid out against.
    return 1152.0f;
}

QString TaskManager::thumbnailPath(const QString& path, int size)
{
    return CopyFormat::thumbnailPath(path, size);
}

QString TaskManager::monthKey(qint64 created)
{
    return CopyFormat::monthKey(created);
}

QString TaskManager::appVersion()
{
    // Falls back to "2.0" when the application carries no such string property.
    return applicationString("CFBundleShortVersionString", "2.0");
}

void TaskManager::delay(double seconds, std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) {
        return;
    }
    // Seconds become whole milliseconds: 0.25 gives 250; zero, negative or NaN give 0, and
    // 3,000,000 seconds is capped at 2147483647 ms to fit an int.
    const int msecs = seconds > 0 ? int(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max()))) : 0;
    // The timer starts on the main thread, whichever thread asks.
    QMetaObject::invokeMethod(
        app, [app, msecs, work = std::move(work)] { QTimer::singleShot(msecs, app, work); }, Qt::QueuedConnection);
}
