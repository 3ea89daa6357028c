/*
 * Shows the cloud account's encryption state as a status line, a recovery-key row and a key-entry
 * row, and picks which of them are visible from one Status read in refresh. refresh runs at
 * construction and again, queued, on each statusChanged of the encryption object. Showing a key
 * and entering a key both run their slow step on the work queue through askThenShow. The answer
 * comes back on the main thread, updates the widgets and then refreshes. Without an encryption
 * object the view stays undecided with no text, so every row is hidden.
 */
#include "preferences/SyncEncryptionView.h"

#include "base/OperationQueue.h"
#include "platform/Alerts.h"
#include "sync/CloudEncryption.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SyncEncryptionView::SyncEncryptionView(CloudEncryption* encryption, Alerts* alerts, OperationQueue& work,
                                       QWidget* parent)
    : QWidget(parent), statusText(new QLabel(this)), showKeyButton(new QPushButton(tr("Show Recovery Key…"), this)),
      recoveryKeyText(new QLabel(this)), recoveryKeyField(new QLineEdit(this)),
      unlockButton(new QPushButton(tr("Unlock"), this)), encryption_(encryption), alerts_(alerts), work_(work)
{
    statusText->setObjectName("encryptionStatus");
    statusText->setWordWrap(true);
    showKeyButton->setObjectName("showRecoveryKey");
    recoveryKeyText->setObjectName("recoveryKey");
    recoveryKeyText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The key is drawn in a fixed-width family and can be selected with mouse or keyboard, so it
    // can be copied from the label.
    QFont fixed = recoveryKeyText->font();
    fixed.setFamily("monospace");
    recoveryKeyText->setFont(fixed);
    recoveryKeyField->setObjectName("recoveryKeyField");
    recoveryKeyField->setPlaceholderText(tr("Recovery key"));
    recoveryKeyField->setAccessibleName(tr("Recovery key"));
    unlockButton->setObjectName("unlock");

    auto* layout = new QVBoxLayout(this);
    // No margins of its own: the view sits inside the Sync pane's layout.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(statusText);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(showKeyButton);
    // The stretch gives the key label all the width the button leaves.
    keyRow->addWidget(recoveryKeyText, 1);
    layout->addLayout(keyRow);
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(recoveryKeyField, 1);
    entryRow->addWidget(unlockButton);
    layout->addLayout(entryRow);

    connect(showKeyButton, &QPushButton::clicked, this, &SyncEncryptionView::showRecoveryKey);
    connect(unlockButton, &QPushButton::clicked, this, &SyncEncryptionView::enterRecoveryKey);
    connect(recoveryKeyField, &QLineEdit::returnPressed, this, &SyncEncryptionView::enterRecoveryKey);
    if (encryption_) {
        // Queued, so a change signalled from the work queue's thread is handled here on the main
        // thread, after the current event.
        connect(encryption_, &CloudEncryption::statusChanged, this, &SyncEncryptionView::refresh, Qt::QueuedConnection);
    }
    refresh();
}

void SyncEncryptionView::refresh()
{
    using Access = CloudEncryption::Access;
    // A missing encryption object counts as undecided with no problem, which leaves the text empty
    // and hides every row.
    const CloudEncryption::Status status =
        encryption_ ? encryption_->status() : CloudEncryption::Status{Access::Undecided, {}};
    QString text;
    switch (status.access) {
    case Access::Undecided:
        // Undecided says something only when the status carries a problem.
        text =
            status.problem.isEmpty()
                ? QString()
                : tr("Nothing is synced until Quillo knows whether the account is encrypted: %1").arg(status.problem);
        break;
    case Access::Plain:
        text = tr("This account's copies are not encrypted: they were synced before Quillo encrypted copies, and "
                  "whoever runs the server can read them.");
        break;
    case Access::Encrypted:
        text = tr("Copies are encrypted on this computer before they go to the cloud: whoever runs the server "
                  "cannot read them. Another computer joins this account with the recovery key.");
        break;
    case Access::NeedsRecoveryKey:
        // The problem reported for the last entered key comes before the status's own, so a
        // rejected key shows why it was rejected rather than the general request.
        text = (entryProblem_.isEmpty() ? status.problem : entryProblem_) + "\n" + tr("Nothing is synced until then.");
        break;
    case Access::NoKeyring:
        text = status.problem + "\n" + tr("Nothing is synced.");
        break;
    }
    statusText->setText(text);
    statusText->setVisible(!text.isEmpty());
    const bool encrypted = status.access == Access::Encrypted;
    // The button and the key label take turns. Once the label has text, the button hides until
    // hideRecoveryKey clears the label. Outside Encrypted both are hidden, but the text is kept.
    showKeyButton->setVisible(encrypted && recoveryKeyText->text().isEmpty());
    recoveryKeyText->setVisible(encrypted && !recoveryKeyText->text().isEmpty());
    const bool asksForKey = status.access == Access::NeedsRecoveryKey;
    recoveryKeyField->setVisible(asksForKey);
    unlockButton->setVisible(asksForKey);
    // Leaving NeedsRecoveryKey drops the last entry problem, so it does not reappear if the
    // account asks for a key again later.
    if (!asksForKey) {
        entryProblem_.clear();
    }
}

void SyncEncryptionView::hideRecoveryKey()
{
    // An empty label brings the button back on the refresh below when the account is encrypted.
    recoveryKeyText->clear();
    refresh();
}

void SyncEncryptionView::askThenShow(std::function<QString()> ask, std::function<void(const QString&)> answer)
{
    // The guard drops the answer if the view is destroyed while `ask` runs; `ask` itself still
    // runs to the end.
    const QPointer<SyncEncryptionView> view(this);
    work_.addOperation([view, ask = std::move(ask), answer = std::move(answer)] {
        const QString said = ask();
        // Posted to the application object, so `answer` runs on the main thread's event loop and
        // not on the work queue.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view, said, answer] {
                if (view) {
                    answer(said);
                }
            },
            Qt::QueuedConnection);
    });
}

void SyncEncryptionView::showRecoveryKey()
{
    // Goes on only when the second button, Show Recovery Key (index 1), is chosen. Cancel, any
    // other result, or a missing encryption or alerts object leaves the key hidden.
    if (!encryption_ || !alerts_
        || alerts_->runModal(tr("Show the recovery key?"),
                             tr("Whoever holds it and reaches the server can read your synced copies. Write it down "
                                "and keep it safe: another computer joins this account with it."),
                             {tr("Cancel"), tr("Show Recovery Key")})
               != 1) {
        return;
    }
    // Checked again on the work queue: if the encryption object is gone by then, the key is an
    // empty string.
    const QPointer<CloudEncryption> encryption = encryption_;
    askThenShow([encryption] { return encryption ? encryption->recoveryKey().value_or(QString()) : QString(); },
                [this](const QString& key) {
                    // No key, or an empty one, puts a message in the label instead. The label is
                    // then non-empty too, so the button stays hidden.
                    recoveryKeyText->setText(key.isEmpty() ? tr("The keyring did not give this computer's key.") : key);
                    refresh();
                });
}

void SyncEncryptionView::enterRecoveryKey()
{
    // Trimmed, so text that is only spaces does nothing.
    const QString typed = recoveryKeyField->text().trimmed();
    if (!encryption_ || typed.isEmpty()) {
        return;
    }
    // Disabled while the attempt runs; the answer enables it again whatever the outcome.
    unlockButton->setEnabled(false);
    const QPointer<CloudEncryption> encryption = encryption_;
    // An empty problem means the key was taken; a vanished encryption object also yields an empty
    // problem.
    askThenShow([encryption, typed] { return encryption ? encryption->enterRecoveryKey(typed).problem : QString(); },
                [this](const QString& problem) {
                    unlockButton->setEnabled(true);
                    entryProblem_ = problem;
                    if (problem.isEmpty()) {
                        // The field is cleared only on success, so a rejected key stays there to
                        // be corrected.
                        recoveryKeyField->clear();
                    }
                    refresh();
                });
}
