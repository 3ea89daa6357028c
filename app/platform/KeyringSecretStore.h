#pragma once

#include "platform/SecretStore.h"

// The keyring of the Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret's blocking calls, which any thread may make. Secrets are kept
// under the service and the name given, in the default collection.
class KeyringSecretStore : public SecretStore {
public:
    explicit KeyringSecretStore(QString service) : service_(std::move(service)) {}

    Outcome<std::optional<QByteArray>> read(const QString& name) override;
    Done write(const QString& name, const QByteArray& secret) override;

private:
    QString service_;
};
