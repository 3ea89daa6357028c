#pragma once

#include "platform/SecretStore.h"

// The keyring of the Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// QtKeychain, without its fallback to a plain file.
class KeyringSecretStore : public SecretStore {
public:
    explicit KeyringSecretStore(QString service) : service_(std::move(service)) {}

    Outcome<std::optional<QByteArray>> read(const QString& name) override;
    Done write(const QString& name, const QByteArray& secret) override;

private:
    QString service_;
};
