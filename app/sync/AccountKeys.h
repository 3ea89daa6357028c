#pragma once

#include "sync/CloudDatabase.h"
#include "sync/RecordCipher.h"

#include <memory>

class SecretStore;

// Finds, makes and takes in the key of an encrypted account. The key lives in
// the desktop keyring; the server keeps only the account row: the format
// version, the key's id and a value sealed with the key, by which a computer
// tells a wrong key at once. Calls block; any thread.
class AccountKeys {
public:
    static constexpr const char* recordType = "Account";
    static constexpr const char* recordName = "account-key";

    AccountKeys(CloudDatabase& database, SecretStore& secrets) : database_(database), secrets_(secrets) {}

    enum class State {
        Ready,            // `cipher` seals and opens the account's records
        NeedsRecoveryKey, // the account has a key this computer does not hold
        WrongRecoveryKey, // the recovery key given has a typo or is another account's
        NoKeyring,        // no keyring answers: encrypted sync stays off
        Unreachable,      // the server did not answer; try again later
    };
    struct Result {
        State state = State::Unreachable;
        std::shared_ptr<const RecordCipher> cipher;
        QString problem; // for the user, when not ready
    };

    // The account's key from the keyring; a new one, kept in the keyring first
    // and then announced by the account row, when the account has none yet.
    Result open(const QString& account);
    // A recovery key the user typed: taken only when it is the account's key.
    Result enterRecoveryKey(const QString& account, const QString& text);
    // The recovery key of the key this computer holds for the account.
    std::optional<QString> recoveryKey(const QString& account);

private:
    QString secretName(const QString& account) const;
    // The account row, none when there is none; a failure when the server did not answer.
    std::optional<std::optional<CloudRecord>> fetchRow(QString* problem);
    static bool rowAccepts(const CloudRecord& row, const RecordCipher& cipher);
    Result ready(const AccountKey& key, const QString& account) const;

    CloudDatabase& database_;
    SecretStore& secrets_;
};
