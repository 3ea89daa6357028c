#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QMutex>

// A keyring in memory, for tests only; it may be made to fail like a desktop
// without a keyring.
class MemorySecretStore : public SecretStore {
public:
    Outcome<std::optional<QByteArray>> read(const QString& name) override
    {
        const QMutexLocker lock(&mutex_);
        if (!answering) {
            return Failure::storage("no keyring");
        }
        return secrets.contains(name) ? std::optional(secrets.value(name)) : std::nullopt;
    }
    Done write(const QString& name, const QByteArray& secret) override
    {
        const QMutexLocker lock(&mutex_);
        if (!answering) {
            return Failure::storage("no keyring");
        }
        secrets.insert(name, secret);
        return {};
    }

    bool answering = true;
    QMap<QString, QByteArray> secrets;

private:
    QMutex mutex_;
};
