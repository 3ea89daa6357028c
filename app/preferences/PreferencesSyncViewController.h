#pragma once

#include "preferences/PreferencesPane.h"

class CloudEncryption;
class ITSwitch;
class QCheckBox;
class QLabel;
class SyncEncryptionView;
class TaskManager;

// The Cloud Sync pane: a switch that turns cloud sync on and off, a hint to
// sign in while no cloud account is found, the account's encryption and its
// recovery key, whether deletions reach the other computers, and a text about sync with a link
// to the maker's site.
//
// Each showing reads the setting and looks for the account; only once an
// account has been found may the switch be used. A change of the switch, and
// leaving the pane, store the setting and write the choice into the account's
// Sync record; turning sync on also starts a download. The account sync was
// last turned on with is remembered: turning it on with another account asks
// first.
class PreferencesSyncViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit PreferencesSyncViewController(TaskManager& tm, QWidget* parent = nullptr);

    void viewWillAppear();
    void viewWillDisappear();
    void cloudSwitchUpdated();
    void linkClicked();

    // The host name of the maker's site, which the explanatory text links to.
    static QString siteHost();
    static QString signInHint();

    QLabel* aboutTextField;
    QLabel* signInICloudTextField;
    ITSwitch* cloudSwitch;
    // Whether a copy deleted here goes from the account's other computers too.
    QCheckBox* deleteEverywhereBox;
    // Whether copies are encrypted, the recovery key, and why a locked
    // account syncs nothing.
    SyncEncryptionView* encryptionView = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void paneShown() override { viewWillAppear(); }
    void paneHidden() override { viewWillDisappear(); }

private:
    // The explanatory text, its host name a link in a colour that reads on the pane.
    void decorateLink();
    void showAccountProblem(const QString& problem);
    // Stores the switch's state, writes it for the signed-in account and, when
    // it is on, remembers that account.
    void storeSwitchState();
    // Whether sync may go on with the signed-in account: yes when it is the
    // remembered one (or none is remembered), else the user is asked.
    bool confirmAccount() const;
    // The encryption the account's records go through; none in a model
    // whose database has none.
    CloudEncryption* encryption() const;

    TaskManager& tm;
};
