#include "platform/SharingService.h"

#include "base/Logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {
QString localized(const char* text)
{
    return QCoreApplication::translate("SharingService", text);
}

// A new message in the user's mail program, with the text as its body or the
// image attached (xdg-email).
class EmailService : public SharingService {
public:
    explicit EmailService(QString program) : program_(std::move(program)) {}
    QString title() const override { return localized("Email"); }
    void perform(const SharingItem& item) override
    {
        const QStringList arguments =
            item.isImage() ? QStringList{"--attach", item.imagePath} : QStringList{"--body", item.text};
        if (!QProcess::startDetached(program_, arguments)) {
            qCWarning(lcPlatform).noquote() << "failed to start " + program_;
        }
    }

private:
    QString program_;
};

// A copy of the text or the image in a file the user picks.
class SaveCopyService : public SharingService {
public:
    QString title() const override { return localized("Save a Copy…"); }
    void perform(const SharingItem& item) override
    {
        const QString suggested =
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                .filePath(item.isImage() ? QFileInfo(item.imagePath).fileName() : localized("Copy") + ".txt");
        const QString target = QFileDialog::getSaveFileName(nullptr, title(), suggested);
        if (target.isEmpty()) {
            return;
        }
        if (!(item.isImage() ? copyFile(item.imagePath, target) : writeText(item.text, target))) {
            qCWarning(lcPlatform).noquote() << "failed to save a copy to " + target;
        }
    }

private:
    static bool writeText(const QString& text, const QString& target)
    {
        QSaveFile file(target);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
    }
    static bool copyFile(const QString& source, const QString& target)
    {
        if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath()) {
            return true;
        }
        QFile::remove(target); // the dialog has asked before replacing it
        return QFile::copy(source, target);
    }
};

// The image opened in the desktop's default application for its type.
class OpenService : public SharingService {
public:
    QString title() const override { return localized("Open with Default Application"); }
    void perform(const SharingItem& item) override
    {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(item.imagePath))) {
            qCWarning(lcPlatform).noquote() << "failed to open " + item.imagePath;
        }
    }
};
} // namespace

QList<SharingServiceRef> SharingService::sharingServicesForItem(const SharingItem& item)
{
    QList<SharingServiceRef> services;
    if (const QString mail = QStandardPaths::findExecutable("xdg-email"); !mail.isEmpty()) {
        services.append(std::make_shared<EmailService>(mail));
    }
    services.append(std::make_shared<SaveCopyService>());
    if (item.isImage()) {
        services.append(std::make_shared<OpenService>());
    }
    return services;
}
