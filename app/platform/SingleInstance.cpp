#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace {
const QByteArray reopenRequest = "reopen\n";
const int timeoutMsecs = 2000;
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent),
      // Socket paths are short: a digest of the key stands for it.
      name_("quillo-" + QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(20))
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

bool SingleInstance::handOver()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMsecs)) {
        return false;
    }
    socket.write(reopenRequest);
    if (!socket.waitForBytesWritten(timeoutMsecs)) {
        return false;
    }
    // The running instance answers once it has taken the request.
    return socket.waitForReadyRead(timeoutMsecs) && socket.readAll() == "ok\n";
}

bool SingleInstance::listen()
{
    if (server_.listen(name_)) {
        return true;
    }
    // Nobody answered handOver(): the socket file is a leftover.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

void SingleInstance::answer(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        return;
    }
    if (socket->readLine() == reopenRequest) {
        socket->write("ok\n");
        socket->flush();
        emit reopenRequested();
    }
    socket->disconnectFromServer();
}
