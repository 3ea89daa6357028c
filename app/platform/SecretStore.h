#pragma once

#include "base/Outcome.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The desktop's store of secrets (the keyring). Calls block and may come from
// any thread. Secrets never go to the settings file or the log.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret kept under `name`; none when there is none. A failure when no
    // keyring answers, or it stays locked.
    virtual Outcome<std::optional<QByteArray>> read(const QString& name) = 0;
    virtual Done write(const QString& name, const QByteArray& secret) = 0;
};
