/*
 * Delivers named notifications to registered handlers, at once on the posting thread or through an
 * observer's OperationQueue. Each observer gets a token from a counter; observers_ maps tokens to
 * handler, queue and optional context, and byName_ indexes tokens by name. One mutex guards both
 * maps, but post copies its targets under the lock and runs handlers after releasing it, so a
 * handler may add or remove observers. An observer is removed by its token, or on its own when its
 * context object is destroyed.
 */
#include "base/NotificationCenter.h"

#include "base/OperationQueue.h"

#include <QObject>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler, OperationQueue* queue,
                                                          QObject* context)
{
    Token token;
    {
        QMutexLocker lock(&mutex_);
        token = nextToken_++;
        observers_.insert(token, Observer{name, std::move(handler), queue, context, context != nullptr});
        byName_.insert(name, token);
    }
    if (context) {
        QObject::connect(context, &QObject::destroyed, [this, token] { removeObserver(token); });
    }
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker lock(&mutex_);
    const auto it = observers_.find(token);
    if (it == observers_.end()) {
        return;
    }
    byName_.remove(it->name, token);
    observers_.erase(it);
}

void NotificationCenter::post(const QString& name, const QVariant& object)
{
    QList<std::pair<Token, Observer>> targets;
    {
        QMutexLocker lock(&mutex_);
        const auto tokens = byName_.values(name);
        // QMultiHash answers the newest registration first; deliver in registration order.
        for (auto it = tokens.crbegin(); it != tokens.crend(); ++it) {
            targets.append({*it, observers_.value(*it)});
        }
    }
    const Notification note{name, object};
    for (const auto& [token, target] : targets) {
        // A queued delivery is dropped when its observer went away meanwhile.
        const auto deliver = [this, token, target, note] {
            // Checked when the delivery runs, not when posted: a queued operation may run after
            // removal or after its context died; hasContext separates an observer that never had a
            // context from one whose context was cleared.
            if ((target.hasContext && target.context.isNull()) || !isRegistered(token)) {
                return;
            }
            target.handler(note);
        };
        if (target.queue) {
            target.queue->addOperation(deliver);
        } else {
            deliver();
        }
    }
}

bool NotificationCenter::isRegistered(Token token) const
{
    QMutexLocker lock(&mutex_);
    return observers_.contains(token);
}

int NotificationCenter::observerCount(const QString& name) const
{
    QMutexLocker lock(&mutex_);
    return static_cast<int>(byName_.count(name));
}
