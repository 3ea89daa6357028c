#include "base/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The failure the last system call reported, naming the path.
Failure systemFailure(const QString& path)
{
    return Failure::storage(path + ": " + QString::fromLocal8Bit(std::strerror(errno)));
}

Done changeMode(const QString& path, mode_t mode)
{
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0) {
        return systemFailure(path);
    }
    return {};
}

// mkdir() takes the umask off the mode it is given: 0700 never comes out looser,
// and the chmod() sets it exactly.
Done makeFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        if (QFileInfo(path).isDir()) {
            return {}; // made by someone else meanwhile
        }
        return systemFailure(path);
    }
    return changeMode(path, 0700);
}

// Unbuffered: each write reaches the file at once and says whether it did. A
// buffered last write fails only in commit(), which can still rename the short
// temporary file over the good one (a full disk at quit emptied the settings).
bool openForSaving(QSaveFile& file)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    file.setPermissions(kPrivateFile);
    return true;
}

// Answers why not all bytes were written, or nothing when they were.
std::optional<QString> writeAll(QSaveFile& file, const char* data, qint64 size)
{
    errno = 0;
    const qint64 written = file.write(data, size);
    if (written == size && file.error() == QFileDevice::NoError) {
        return std::nullopt;
    }
    // A short write is no error to Qt; the system call that stopped it says why.
    if (file.error() != QFileDevice::NoError) {
        return file.errorString();
    }
    return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                      : QString("%1 of %2 bytes written").arg(written).arg(size);
}
} // namespace

Done makePrivateDirectory(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        return changeMode(path, 0700);
    }
    // Every folder missing on the way is made, private as well.
    QStringList missing;
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
    }
    for (const QString& folder : missing) {
        if (Done made = makeFolder(folder); !made) {
            return made;
        }
    }
    if (!QFileInfo(path).isDir()) {
        return Failure::storage(path + ": not a folder");
    }
    return {};
}

namespace {
// The umask as the kernel reports it: asking umask() for it would change it for
// a moment, for every thread of the program.
std::optional<mode_t> currentUmask()
{
    // A file of /proc has no size: it is read to its end, not up to its size.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            return ok ? std::optional(mode_t(mask & 0777)) : std::nullopt;
        }
    }
    return std::nullopt;
}
} // namespace

Done giveNewFileMode(const QString& path)
{
    const std::optional<mode_t> mask = currentUmask();
    if (!mask) {
        return Failure::storage("the umask cannot be read");
    }
    return changeMode(path, 0666 & ~*mask);
}

void makeFilesPrivate(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (file.permissions() & ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser)) {
            QFile::setPermissions(file.filePath(), kPrivateFile);
        }
    }
}

Done writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    std::optional<QString> failure;
    if (!openForSaving(file)) {
        failure = file.errorString();
    } else if (!(failure = writeAll(file, data.constData(), data.size())) && !file.commit()) {
        failure = file.errorString();
    }
    if (failure) {
        file.cancelWriting();
        return Failure::storage(*failure);
    }
    return {};
}

Done copyFileWithDigest(const QString& source, const QString& target, const QString& md5)
{
    // Opening a FIFO for reading waits for a writer, unless it does not block.
    const int descriptor = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return Failure::refused(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QFile input;
    input.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return Failure::refused("not a regular file");
    }
    QSaveFile output(target);
    if (!openForSaving(output)) {
        return Failure::storage(output.errorString());
    }
    QCryptographicHash digest(QCryptographicHash::Md5);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 read;
    while ((read = input.read(chunk.data(), chunk.size())) > 0) {
        digest.addData(QByteArrayView(chunk.constData(), read));
        if (const auto failure = writeAll(output, chunk.constData(), read)) {
            output.cancelWriting();
            return Failure::storage(*failure);
        }
    }
    if (read < 0 || digest.result().toHex() != md5.toLatin1()) {
        output.cancelWriting();
        return Failure::refused(read < 0 ? input.errorString() : QString("its bytes changed since they were copied"));
    }
    if (!output.commit()) {
        return Failure::storage(output.errorString());
    }
    return {};
}

Done moveFileWithDigest(const QString& source, const QString& target, const QString& md5)
{
    const QByteArray from = QFile::encodeName(source);
    struct stat status {};
    if (::lstat(from.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Failure::refused("not a regular file");
    }
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) {
        return Failure::refused(input.errorString());
    }
    QCryptographicHash digest(QCryptographicHash::Md5);
    if (!digest.addData(&input) || digest.result().toHex() != md5.toLatin1()) {
        return Failure::refused("its bytes are not what its digest says");
    }
    input.close();
    if (::rename(from.constData(), QFile::encodeName(target).constData()) == 0) {
        return changeMode(target, 0600);
    }
    if (errno != EXDEV) {
        return Failure::storage(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (const Done copied = copyFileWithDigest(source, target, md5); !copied) {
        return copied;
    }
    QFile::remove(source);
    return {};
}

Done ensurePrivateFile(const QString& path)
{
    if (QFileInfo::exists(path)) {
        return changeMode(path, 0600);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file.setPermissions(kPrivateFile)) {
        return Failure::storage(path + ": " + file.errorString());
    }
    return {};
}
