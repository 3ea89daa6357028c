#pragma once

#include <QPointer>
#include <QWidget>

class Alerts;
class CloudEncryption;
class OperationQueue;
class QLabel;
class QLineEdit;
class QPushButton;

// The Sync pane's part about encryption: whether the account's copies are
// encrypted, why nothing syncs while the account is locked, the recovery key
// shown once the user confirms, and a field for it when this computer meets an
// encrypted account whose key it lacks. The keyring and the server are asked
// on `work`, never on the main thread.
class SyncEncryptionView : public QWidget {
    Q_OBJECT
public:
    SyncEncryptionView(CloudEncryption* encryption, Alerts* alerts, OperationQueue& work, QWidget* parent = nullptr);

    // Shows the account's state as it is now.
    void refresh();
    // Asks first, then shows the recovery key until hidden.
    void showRecoveryKey();
    void hideRecoveryKey();
    void enterRecoveryKey();

    QLabel* statusText;
    QPushButton* showKeyButton;
    QLabel* recoveryKeyText;
    QLineEdit* recoveryKeyField;
    QPushButton* unlockButton;

private:
    // Runs `ask` on the work queue and `answer` with its result here, unless
    // the view is gone by then.
    void askThenShow(std::function<QString()> ask, std::function<void(const QString&)> answer);

    QPointer<CloudEncryption> encryption_;
    Alerts* alerts_;
    OperationQueue& work_;
    // What the last recovery key entered was told, until the state changes.
    QString entryProblem_;
};
