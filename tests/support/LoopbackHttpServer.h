#pragma once

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A small HTTP server on 127.0.0.1 for the tests: it answers GET requests for
// the paths it was given, counts the requests per path, and can play a slow or a
// hostile server.
class LoopbackHttpServer : public QObject {
public:
    enum class Behaviour {
        Answer,    // 200 with the body and its length
        Silent,    // reads the request and never answers
        Endless,   // 200 without a length, then data without end
        Oversized, // 200 announcing 300 MB, then data without end
        Redirect,  // 302 to the body, an address or a path
    };
    struct Route {
        QByteArray body;
        Behaviour behaviour = Behaviour::Answer;
    };

    LoopbackHttpServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    // "http://127.0.0.1:<port>" without a closing "/".
    QString base() const { return "http://127.0.0.1:" + QString::number(server_.serverPort()); }
    QString url(const QString& path) const { return base() + path; }

    void route(const QString& path, const QByteArray& body, Behaviour behaviour = Behaviour::Answer)
    {
        routes_.insert(path, {body, behaviour});
    }
    int hits(const QString& path) const { return hits_.value(path); }
    // The bytes of data sent without end so far for the path.
    qint64 sent(const QString& path) const { return sent_.value(path); }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        pending_.remove(socket);
        const QString path = line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString();
        hits_[path] += 1;
        if (!routes_.contains(path)) {
            send(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const Route route = routes_.value(path);
        switch (route.behaviour) {
        case Behaviour::Answer:
            send(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.body.size())
                             + "\r\nConnection: close\r\n\r\n" + route.body);
            socket->disconnectFromHost();
            break;
        case Behaviour::Silent:
            break;
        case Behaviour::Redirect:
            send(socket, "HTTP/1.1 302 Found\r\nLocation: " + route.body
                             + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
        case Behaviour::Endless:
        case Behaviour::Oversized: {
            const QByteArray length = route.behaviour == Behaviour::Oversized ? "Content-Length: 314572800\r\n" : "";
            send(socket, "HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n");
            const QByteArray chunk(64 * 1024, ' ');
            auto more = [this, socket, chunk, path] {
                sent_[path] += chunk.size();
                send(socket, chunk);
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk, more] {
                if (socket->bytesToWrite() < chunk.size()) {
                    more();
                }
            });
            more();
            break;
        }
        }
    }
    static void send(QTcpSocket* socket, const QByteArray& bytes) { socket->write(bytes); }

    QTcpServer server_;
    QHash<QString, Route> routes_;
    QHash<QString, int> hits_;
    QHash<QString, qint64> sent_;
    QHash<QTcpSocket*, QByteArray> pending_;
};
