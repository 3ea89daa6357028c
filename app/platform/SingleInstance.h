#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

// Keeps one running program per data folder. The first start listens on a local
// socket that only this user can reach; a later start finds it, asks it to bring
// up its window and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the channel; programs with the same key share one instance.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);

    // Asks a running instance to come forward; answers whether one took the request.
    bool handOver();

    // Starts answering later starts; a channel left behind by a program that died
    // is taken over. Answers whether it listens.
    bool listen();

signals:
    void reopenRequested();

private:
    void answer(QLocalSocket* socket);

    QString name_;
    QLocalServer server_;
};
