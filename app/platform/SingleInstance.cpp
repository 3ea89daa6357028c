#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray reopenRequest = "reopen\n";
const QByteArray reopenTaken = "ok\n";
const QByteArray reopenTakenWithoutWindow = "no window\n";
// The running instance answers from its event loop, which a start-up with a large
// store keeps busy for a while.
constexpr int answerMsecs = 5000;
// How long a start waits for a lock holder that does not listen yet.
constexpr int listenMsecs = 5000;

// The user and process at the other end of a local socket.
std::optional<ucred> peerOf(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::nullopt;
    }
    return peer;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

SingleInstance::SingleInstance(const QString& key, const QString& folder, QObject* parent)
    : QObject(parent), folder_(folder)
{
    // Socket paths are short: a digest of the key stands for it.
    const QString name = "quillo-" + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
    socketPath_ = folder_ + "/" + name;
    lockPath_ = socketPath_ + ".lock";
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const std::optional<ucred> peer = peerOf(*socket);
            if (!peer || peer->uid != geteuid()) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (lockFile_ >= 0) {
        ::close(lockFile_);
    }
}

QString SingleInstance::runtimeFolder()
{
    // Qt makes the folder when $XDG_RUNTIME_DIR is unset; start() checks it.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::problem() const
{
    return problem_;
}

SingleInstance::Start SingleInstance::start()
{
    if (!isPrivateFolder()) {
        problem_ = "the runtime folder is not private to this user: \"" + folder_ + "\"";
        return Start::Failed;
    }
    lockFile_ = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile_ < 0) {
        problem_ = "failed to open " + lockPath_ + ": " + systemError();
        return Start::Failed;
    }
    const QDeadlineTimer deadline(listenMsecs);
    while (true) {
        // The lock goes with the process: an instance that died leaves it free.
        if (::flock(lockFile_, LOCK_EX | LOCK_NB) == 0) {
            return listen() ? Start::First : Start::Failed;
        }
        if (errno != EWOULDBLOCK) {
            problem_ = "failed to lock " + lockPath_ + ": " + systemError();
            return Start::Failed;
        }
        switch (requestReopen()) {
        case Request::Taken:
            return Start::HandedOver;
        case Request::TakenWithoutWindow:
            return Start::NoWindow;
        case Request::Unanswered:
            return Start::NotAnswering;
        case Request::Foreign:
            return Start::Failed;
        case Request::NotListening:
            break;
        }
        if (deadline.hasExpired()) {
            problem_ = "Quillo is running already but does not listen on " + socketPath_;
            return Start::NotAnswering;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::isPrivateFolder() const
{
    struct stat status {};
    return !folder_.isEmpty() && ::lstat(QFile::encodeName(folder_).constData(), &status) == 0
           && S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

bool SingleInstance::listen()
{
    // With the lock held, a socket file here is one that an instance which is
    // gone left behind.
    QLocalServer::removeServer(socketPath_);
    if (!server_.listen(socketPath_)) {
        problem_ = "failed to listen on " + socketPath_ + ": " + server_.errorString();
        return false;
    }
    return true;
}

SingleInstance::Request SingleInstance::requestReopen()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(answerMsecs)) {
        return Request::NotListening;
    }
    const std::optional<ucred> peer = peerOf(socket);
    if (!peer || peer->uid != geteuid()) {
        problem_ = "the socket " + socketPath_ + " belongs to another user";
        return Request::Foreign;
    }
    socket.write(reopenRequest);
    // The running instance answers once it has taken the request.
    if (socket.waitForBytesWritten(answerMsecs) && socket.waitForReadyRead(answerMsecs)) {
        const QByteArray answer = socket.readAll();
        if (answer == reopenTaken) {
            return Request::Taken;
        }
        if (answer == reopenTakenWithoutWindow) {
            return Request::TakenWithoutWindow;
        }
    }
    problem_ = QString("Quillo is running already (process %1) but does not answer; it is left running").arg(peer->pid);
    return Request::Unanswered;
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        return;
    }
    if (socket->readLine() == reopenRequest) {
        const bool shown = !reopenRequested || reopenRequested();
        socket->write(shown ? reopenTaken : reopenTakenWithoutWindow);
        socket->flush();
    }
    socket->disconnectFromServer();
}
