#pragma once

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class OperationQueue;

struct Notification {
    QString name;
    QVariant object;
};

// Named notifications between the program's parts. Observers are called on the
// posting thread, or through an operation queue when they name one (q0 for work
// that touches widgets). Posting and observing are safe from any thread.
class NotificationCenter {
public:
    using Token = quint64;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Registers a handler for one name. With a queue, each delivery is added to it
    // as an operation. With a context object, the registration ends when that
    // object is destroyed and deliveries to a destroyed context are dropped.
    Token addObserver(const QString& name, Handler handler, OperationQueue* queue = nullptr,
                      QObject* context = nullptr);
    void removeObserver(Token token);

    void post(const QString& name, const QVariant& object = {});

    int observerCount(const QString& name) const;

private:
    bool isRegistered(Token token) const;

    struct Observer {
        QString name;
        Handler handler;
        OperationQueue* queue;
        QPointer<QObject> context;
        bool hasContext;
    };

    mutable QMutex mutex_;
    QHash<Token, Observer> observers_;
    QMultiHash<QString, Token> byName_;
    Token nextToken_ = 1;
};
