#include "preferences/PreferencesSyncViewController.h"

#include "controls/Contrast.h"
#include "controls/ITSwitch.h"
#include "core/MakerAddresses.h"
#include "platform/Alerts.h"
#include "platform/Workspace.h"
#include "preferences/SyncEncryptionView.h"
#include "store/TaskManager.h"
#include "sync/CloudEncryption.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// A text whose link the keyboard reaches at once: tabbing into it selects its
// first link, tabbing back into it the last.
class LinkText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
            focusNextPrevChild(event->reason() == Qt::TabFocusReason);
        }
    }
};
} // namespace

PreferencesSyncViewController::PreferencesSyncViewController(TaskManager& taskManager, QWidget* parent)
    : PreferencesPane(parent), aboutTextField(new LinkText(this)), signInICloudTextField(new QLabel(this)),
      cloudSwitch(new ITSwitch(this)),
      deleteEverywhereBox(new QCheckBox(tr("Deleting a copy deletes it on my other computers"), this)), tm(taskManager)
{
    encryptionView = new SyncEncryptionView(encryption(), tm.alerts, tm.q3, this);
    cloudSwitch->setObjectName("cloudSwitch");
    cloudSwitch->setAccessibleName(tr("Sync copies through the cloud"));
    auto* switchLabel = new QLabel(tr("Sync copies through the cloud"), this);
    switchLabel->setBuddy(cloudSwitch);

    signInICloudTextField->setObjectName("signInICloudTextField");
    signInICloudTextField->setText(signInHint());
    signInICloudTextField->setWordWrap(true);
    QSizePolicy keepsItsPlace = signInICloudTextField->sizePolicy();
    keepsItsPlace.setRetainSizeWhenHidden(true);
    signInICloudTextField->setSizePolicy(keepsItsPlace);

    aboutTextField->setObjectName("aboutTextField");
    aboutTextField->setWordWrap(true);
    aboutTextField->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    aboutTextField->setOpenExternalLinks(false);
    connect(aboutTextField, &QLabel::linkActivated, this, &PreferencesSyncViewController::linkClicked);

    auto* layout = new QVBoxLayout(this);
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(cloudSwitch);
    switchRow->addWidget(switchLabel, 1);
    layout->addLayout(switchRow);
    layout->addWidget(signInICloudTextField);
    layout->addWidget(encryptionView);
    layout->addWidget(deleteEverywhereBox);
    layout->addSpacing(8);
    layout->addWidget(aboutTextField);
    layout->addStretch();

    decorateLink();
    setTabOrder(cloudSwitch, encryptionView->showKeyButton);
    setTabOrder(encryptionView->showKeyButton, encryptionView->recoveryKeyField);
    setTabOrder(encryptionView->recoveryKeyField, encryptionView->unlockButton);
    setTabOrder(encryptionView->unlockButton, deleteEverywhereBox);
    setTabOrder(deleteEverywhereBox, aboutTextField);
    cloudSwitch->setChecked(false);
    cloudSwitch->setEnabled(false);
    signInICloudTextField->setVisible(true);
    connect(cloudSwitch, &ITSwitch::action, this, &PreferencesSyncViewController::cloudSwitchUpdated);
    deleteEverywhereBox->setObjectName("deleteEverywhere");
    connect(deleteEverywhereBox, &QCheckBox::clicked, this, [this](bool on) { tm.setDeleteEverywhere(on); });
    connect(&tm, &TaskManager::cloudSignInFailed, this, &PreferencesSyncViewController::showAccountProblem);
}

QString PreferencesSyncViewController::signInHint()
{
    return tr("Sign in to a cloud account to sync: set up the PostgreSQL service \"quillo\" in ~/.pg_service.conf.");
}

QString PreferencesSyncViewController::siteHost()
{
    return QUrl(MakerAddresses::site()).host();
}

// The site's host name in the text becomes a link, blue and underlined, that
// opens with the mouse and from the keyboard (Tab, then Return).
void PreferencesSyncViewController::decorateLink()
{
    const QString host = siteHost();
    const QString text = tr("With sync on, Quillo keeps your recent copies in your own cloud database, and every "
                            "computer signed in to the same account shares them. No other account can see them. "
                            "Learn more at %1.")
                             .arg(host);
    const qsizetype at = host.isEmpty() ? -1 : text.indexOf(host);
    if (at < 0) {
        aboutTextField->setTextFormat(Qt::PlainText);
        aboutTextField->setText(text);
        return;
    }
    const QColor color = Contrast::readable(palette().color(QPalette::Link), palette().color(QPalette::Window));
    const QString link = QString("<a href=\"https://%1\" style=\"color: %2; text-decoration: underline\">%3</a>")
                             .arg(host, color.name(), host.toHtmlEscaped());
    aboutTextField->setTextFormat(Qt::RichText);
    aboutTextField->setText(text.left(at).toHtmlEscaped() + link + text.mid(at + host.size()).toHtmlEscaped());
}

void PreferencesSyncViewController::changeEvent(QEvent* event)
{
    PreferencesPane::changeEvent(event);
    // The desktop turned between a light and a dark look.
    if (event->type() == QEvent::PaletteChange) {
        decorateLink();
    }
}

void PreferencesSyncViewController::linkClicked()
{
    if (tm.workspace) {
        tm.workspace->openURL(QUrl("https://" + siteHost()));
    }
}

// Until an account is found the switch keeps what the last showing left: on
// the first showing it stays disabled with the hint, which says why.
void PreferencesSyncViewController::viewWillAppear()
{
    cloudSwitch->setChecked(tm.isCloudSyncOn());
    deleteEverywhereBox->setChecked(tm.isDeleteEverywhereOn());
    const QPointer<PreferencesSyncViewController> pane(this);
    tm.checkAccount(
        [pane](const QString& account) {
            if (!pane) {
                return;
            }
            pane->tm.fetchSyncStatus(account, [pane](const QString&, int) {
                if (!pane) {
                    return;
                }
                pane->encryptionView->refresh();
                // Without a keyring a new account's sync is not turned on;
                // sync that is on can still be turned off.
                const CloudEncryption* encryption = pane->encryption();
                pane->cloudSwitch->setEnabled(pane->tm.isCloudSyncOn() || !encryption
                                              || encryption->status().access != CloudEncryption::Access::NoKeyring);
                pane->signInICloudTextField->setVisible(false);
                if (pane->tm.isCloudSyncOn()) {
                    pane->cloudSwitch->setChecked(true);
                }
            });
        },
        [pane](const QString& problem) {
            if (pane) {
                pane->showAccountProblem(problem);
            }
        });
}

// The hint comes back with what the database said: no account configured, a
// server that cannot be reached or is not set up.
void PreferencesSyncViewController::showAccountProblem(const QString& problem)
{
    signInICloudTextField->setText(problem.isEmpty() ? signInHint()
                                                     : signInHint() + "\n" + tr("Cloud database: %1").arg(problem));
    signInICloudTextField->setVisible(true);
}

// Leaving refreshes the account's record while sync is on here. It never
// writes "off": the record is the account's, and only the switch itself turns
// sync off for it.
void PreferencesSyncViewController::viewWillDisappear()
{
    encryptionView->hideRecoveryKey();
    if (cloudSwitch->checked()) {
        storeSwitchState();
    }
}

void PreferencesSyncViewController::cloudSwitchUpdated()
{
    if (cloudSwitch->checked() && !confirmAccount()) {
        cloudSwitch->setChecked(false);
        return;
    }
    storeSwitchState();
    if (cloudSwitch->checked()) {
        tm.fetchFromCloud();
    }
}

void PreferencesSyncViewController::storeSwitchState()
{
    const bool on = cloudSwitch->checked();
    tm.setCloudSyncOn(on);
    TaskManager& model = tm;
    model.checkAccount([&model, on](const QString& account) {
        model.saveSyncStatus(account, on ? 1 : 0);
        if (on) {
            model.rememberCloudAccount(account);
        }
    });
}

CloudEncryption* PreferencesSyncViewController::encryption() const
{
    return qobject_cast<CloudEncryption*>(tm.cloudSync().database().get());
}

bool PreferencesSyncViewController::confirmAccount() const
{
    const QString remembered = tm.stringValue(tm.g.lastICloudAccount);
    const QString account = tm.stringValue(tm.g.iCloudAccount);
    if (remembered.isEmpty() || account == remembered) {
        return true;
    }
    // Without a way to ask, sync stays off.
    return tm.alerts
           && tm.alerts->runModal(tr("Are you sure to sync with current iCloud account?"),
                                  tr("This is a different iCloud account."), {tr("Cancel"), tr("Continue Sync")})
                  == 1;
}
