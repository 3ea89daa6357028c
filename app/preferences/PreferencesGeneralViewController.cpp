#include "preferences/PreferencesGeneralViewController.h"

#include "platform/ActivationPolicy.h"
#include "platform/Alerts.h"
#include "store/TaskManager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
QCheckBox* checkBox(const QString& text, const QString& name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(name);
    pushButton->setAutoDefault(false);
    return pushButton;
}
} // namespace

PreferencesGeneralViewController::PreferencesGeneralViewController(TaskManager& taskManager, QWidget* parent,
                                                                   LoginItem loginItem)
    : PreferencesPane(parent), useNotification(checkBox(tr("Notify me of new copies"), "useNotification", this)),
      useLargeFont(checkBox(tr("Use a larger font in the lists"), "useLargeFont", this)),
      useMenulet(checkBox(tr("Show the icon in the tray"), "useMenulet", this)),
      hideDockIcon(checkBox(tr("Hide from the taskbar (run from the tray only)"), "hideDockIcon", this)),
      startAtLogin(checkBox(tr("Start at login"), "startAtLogin", this)),
      keepClipboard(checkBox(tr("Keep the clipboard when the program that copied quits"), "keepClipboard", this)),
      resetClipboardButton(button(tr("Reset Clipboard…"), "resetClipboard", this)),
      resetDatabaseButton(button(tr("Reset Database…"), "resetDatabase", this)), tm(taskManager),
      g(Variables::shared()), loginItem_(std::move(loginItem))
{
    // The actions answer the user's clicks and keys only, not the loading.
    connect(useNotification, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateNotification);
    connect(useLargeFont, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateFontSize);
    connect(useMenulet, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateMenulet);
    connect(hideDockIcon, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateDockIcon);
    connect(startAtLogin, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateStartAtLogin);
    connect(keepClipboard, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateKeepClipboard);
    connect(resetClipboardButton, &QPushButton::clicked, this, &PreferencesGeneralViewController::resetClipboard);
    connect(resetDatabaseButton, &QPushButton::clicked, this, &PreferencesGeneralViewController::resetDatabase);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* box : {useNotification, useLargeFont, useMenulet, hideDockIcon, startAtLogin, keepClipboard}) {
        layout->addWidget(box);
    }
    layout->addSpacing(12);
    auto* resets = new QHBoxLayout;
    resets->addWidget(resetClipboardButton);
    resets->addWidget(resetDatabaseButton);
    resets->addStretch();
    layout->addLayout(resets);
    layout->addStretch();
}

void PreferencesGeneralViewController::viewWillAppear()
{
    const std::pair<QCheckBox*, QString> boxes[] = {
        {useNotification, g.useNotification}, {useLargeFont, g.useLargeFont},   {useMenulet, g.useMenulet},
        {hideDockIcon, g.useHideAppIcon},     {keepClipboard, g.keepClipboard},
    };
    for (const auto& [box, key] : boxes) {
        box->setChecked(tm.settingIsOn(key));
    }
    useMenulet->setEnabled(!hideDockIcon->isChecked());
    if (hideDockIcon->isChecked()) {
        useMenulet->setChecked(true);
    }
    startAtLogin->setChecked(loginItem_.isEnabled());
}

void PreferencesGeneralViewController::viewWillDisappear()
{
    store(useNotification, g.useNotification);
    store(useLargeFont, g.useLargeFont);
    store(useMenulet, g.useMenulet);
    store(hideDockIcon, g.useHideAppIcon);
}

void PreferencesGeneralViewController::store(const QCheckBox* box, const QString& key)
{
    tm.d.insert(key, qint64(box->isChecked() ? 1 : 0));
}

void PreferencesGeneralViewController::updateNotification()
{
    store(useNotification, g.useNotification);
}

void PreferencesGeneralViewController::updateFontSize()
{
    store(useLargeFont, g.useLargeFont);
    tm.n->post(g.reloadCopyTable);
}

void PreferencesGeneralViewController::updateMenulet()
{
    store(useMenulet, g.useMenulet);
    tm.n->post(useMenulet->isChecked() ? g.setupMenulet : g.removeMenulet);
}

void PreferencesGeneralViewController::updateDockIcon()
{
    store(hideDockIcon, g.useHideAppIcon);
    if (hideDockIcon->isChecked()) {
        // The tray icon comes first, and stays while the taskbar entry is hidden:
        // without both the program could not be reached at all.
        if (!useMenulet->isChecked()) {
            useMenulet->setChecked(true);
            store(useMenulet, g.useMenulet);
            tm.n->post(g.setupMenulet);
        }
        useMenulet->setEnabled(false);
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Accessory);
    } else {
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular);
        useMenulet->setEnabled(true);
    }
}

void PreferencesGeneralViewController::updateStartAtLogin()
{
    if (!loginItem_.setEnabled(startAtLogin->isChecked()) && tm.alerts) {
        tm.alerts->runModal(tr("Quillo could not change whether it starts at login."), loginItem_.problem(),
                            {tr("OK")});
    }
    startAtLogin->setChecked(loginItem_.isEnabled());
}

void PreferencesGeneralViewController::updateKeepClipboard()
{
    tm.setKeepClipboard(keepClipboard->isChecked());
}

void PreferencesGeneralViewController::resetClipboard()
{
    tm.resetClipboard();
}

void PreferencesGeneralViewController::resetDatabase()
{
    tm.resetDatabase();
}
