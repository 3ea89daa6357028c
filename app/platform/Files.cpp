/*
 * Creates the program's folders and files with owner-only permissions. makePrivateDirectory makes
 * each missing folder, outermost first, through makeFolder; an existing folder only has its mode
 * reset. writeFileAtomically goes through QSaveFile, so the target changes only on commit, and
 * ensurePrivateFile creates an empty file only when none exists.
 */
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <sys/stat.h>

namespace {
constexpr auto kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// mkdir() takes the umask off the mode it is given: 0700 never comes out looser,
// and the chmod() sets it exactly.
bool makeFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0) {
        return QFileInfo(path).isDir(); // made by someone else meanwhile
    }
    return ::chmod(name.constData(), 0700) == 0;
}
} // namespace

bool makePrivateDirectory(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        return QFile::setPermissions(path, kPrivateFolder);
    }
    // Every folder missing on the way is made, private as well.
    QStringList missing;
    // Walks up from the absolute path to the first existing ancestor: for /a/b/c with only /a
    // present, missing becomes [/a/b, /a/b/c], so each parent is made before its child.
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
    }
    // all_of stops at the first folder that cannot be made; the last check also fails when the
    // path already exists as a plain file, since the loop then finds nothing missing.
    return std::all_of(missing.begin(), missing.end(), makeFolder) && QFileInfo(path).isDir();
}

void makeFilesPrivate(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        // A file with any bit beyond owner read and write, such as group or other read, is reset
        // to 0600; files already that tight are left alone.
        if (file.permissions() & ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
            QFile::setPermissions(file.filePath(), kPrivateFile);
        }
    }
}

bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(kPrivateFile);
    // A short write cancels, so the target keeps its previous content.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool ensurePrivateFile(const QString& path)
{
    if (QFileInfo::exists(path)) {
        return QFile::setPermissions(path, kPrivateFile);
    }
    QFile file(path);
    // NewOnly fails when the file appeared after the existence check, so a file made meanwhile is
    // never truncated and the answer is false.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    return file.setPermissions(kPrivateFile);
}
