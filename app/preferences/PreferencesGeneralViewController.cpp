/*
 * Builds the General preferences pane and ties each control to a model setting held in tm.d. A
 * click on a box writes its setting at once through store, which records 1 or 0, and some clicks
 * also post a notification so other parts redraw or add or remove the tray icon. viewWillAppear
 * reloads every control from the model each time the pane shows, and viewWillDisappear writes four
 * of the boxes again when it goes. Starting at login is read from and written to loginItem_, not
 * the model. The two resets run only after ResetQuestions gets a yes.
 */
#include "preferences/PreferencesGeneralViewController.h"

#include "controls/ResetQuestions.h"
#include "platform/ActivationPolicy.h"
#include "platform/Alerts.h"
#include "store/TaskManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// The object name lets the box be found by name, for example with findChild.
QCheckBox* checkBox(const QString& text, const QString& name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// How long copies are kept, in days (0: forever), as the pane offers it.
const std::pair<const char*, qint64> kKeepChoices[] = {
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "forever"), 0},
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "for 1 day"), 1},
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "for 1 week"), 7},
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "for 1 month"), 30},
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "for 3 months"), 90},
    {QT_TRANSLATE_NOOP("PreferencesGeneralViewController", "for 1 year"), 365},
};
// The cap a pane offers first when it is turned on.
constexpr int kFirstMaxCopies = 10000;

// Turning off auto-default keeps Return from pressing a reset button just because it has focus
// inside a dialog.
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
      clearOnLock(checkBox(tr("Clear the clipboard when the screen locks"), "clearOnLock", this)),
      keepFor(new QComboBox(this)), limitCount(checkBox(tr("at most"), "limitCount", this)),
      maxCopies(new QSpinBox(this)), resetClipboardButton(button(tr("Reset Clipboard…"), "resetClipboard", this)),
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
    connect(clearOnLock, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateClearOnLock);
    keepFor->setObjectName("keepFor");
    for (const auto& [title, days] : kKeepChoices) {
        // QT_TRANSLATE_NOOP only marks the titles, so tr translates them here under the same
        // context. The item data is the number of days, which findData and updateLimits read back.
        keepFor->addItem(tr(title), days);
    }
    maxCopies->setObjectName("maxCopies");
    // The spin box holds an int, so the model's cap is clamped to the int range before the cast.
    // The lowest choice is 1, because "no cap" is an unchecked limitCount, which is stored as 0.
    maxCopies->setRange(1, int(std::min<qint64>(Settings::maxCopiesLimit, std::numeric_limits<int>::max())));
    maxCopies->setGroupSeparatorShown(true);
    maxCopies->setSuffix(tr(" copies"));
    maxCopies->setAccessibleName(tr("Most copies kept"));
    limitCount->setAccessibleName(tr("Keep at most a number of copies"));
    // activated fires only on a user's choice, so setCurrentIndex in viewWillAppear stores
    // nothing. editingFinished fires on Return or loss of focus, so a number typed digit by digit
    // is stored once.
    connect(keepFor, &QComboBox::activated, this, &PreferencesGeneralViewController::updateLimits);
    connect(limitCount, &QCheckBox::clicked, this, &PreferencesGeneralViewController::updateLimits);
    connect(maxCopies, &QSpinBox::editingFinished, this, &PreferencesGeneralViewController::updateLimits);
    connect(resetClipboardButton, &QPushButton::clicked, this, &PreferencesGeneralViewController::resetClipboard);
    connect(resetDatabaseButton, &QPushButton::clicked, this, &PreferencesGeneralViewController::resetDatabase);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* box :
         {useNotification, useLargeFont, useMenulet, hideDockIcon, startAtLogin, keepClipboard, clearOnLock}) {
        layout->addWidget(box);
    }
    auto* limits = new QHBoxLayout;
    limits->addWidget(keepFor);
    limits->addWidget(limitCount);
    limits->addWidget(maxCopies);
    limits->addStretch();
    auto* limitsForm = new QFormLayout;
    limitsForm->addRow(tr("Keep copies:"), limits);
    layout->addLayout(limitsForm);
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
    // startAtLogin is absent because its state comes from loginItem_. The large-font and tray keys
    // are read the same way as the rest.
    const std::pair<QCheckBox*, QString> boxes[] = {
        {useNotification, g.useNotification}, {useLargeFont, g.useLargeFont},   {useMenulet, g.useMenulet},
        {hideDockIcon, g.useHideAppIcon},     {keepClipboard, g.keepClipboard}, {clearOnLock, g.clearOnLock},
    };
    for (const auto& [box, key] : boxes) {
        box->setChecked(tm.settingIsOn(key));
    }
    // While the program runs from the tray only, the tray box shows checked and locked even if its
    // stored setting is off. The same rule is kept in updateDockIcon.
    useMenulet->setEnabled(!hideDockIcon->isChecked());
    if (hideDockIcon->isChecked()) {
        useMenulet->setChecked(true);
    }
    startAtLogin->setChecked(loginItem_.isEnabled());
    // A number of days the list does not offer (written by hand) shows as itself.
    const qint64 days = tm.integerValue(g.keepDays);
    // A stored value the list lacks, e.g. 14, gets a "for 14 days" item with data 14, which the
    // next line then selects. The item stays in the list, so later showings find it and do not add
    // it twice.
    if (keepFor->findData(days) < 0) {
        keepFor->addItem(tr("for %1 days").arg(days), days);
    }
    keepFor->setCurrentIndex(keepFor->findData(days));
    const qint64 most = tm.integerValue(g.maxCopies);
    // A cap of 0 means none: the box is unchecked and the spin box is disabled, showing 10000 as
    // the start value for when the cap is turned on. A stored 5000 shows checked with 5000, and a
    // cap above the spin box's maximum shows as that maximum.
    limitCount->setChecked(most > 0);
    maxCopies->setValue(most > 0 ? int(std::min<qint64>(most, maxCopies->maximum())) : kFirstMaxCopies);
    maxCopies->setEnabled(most > 0);
}

void PreferencesGeneralViewController::updateClearOnLock()
{
    store(clearOnLock, g.clearOnLock);
}

void PreferencesGeneralViewController::updateLimits()
{
    // Both limits are written whichever control changed. An unchecked limitCount stores 0 whatever
    // the spin box shows.
    tm.d.insert(g.keepDays, keepFor->currentData().toLongLong());
    tm.d.insert(g.maxCopies, qint64(limitCount->isChecked() ? maxCopies->value() : 0));
    maxCopies->setEnabled(limitCount->isChecked());
}

void PreferencesGeneralViewController::viewWillDisappear()
{
    // Writes these boxes as they now stand. This also stores a tray setting that viewWillAppear
    // forced on while the taskbar entry was hidden.
    store(useNotification, g.useNotification);
    store(useLargeFont, g.useLargeFont);
    store(useMenulet, g.useMenulet);
    store(hideDockIcon, g.useHideAppIcon);
}

void PreferencesGeneralViewController::store(const QCheckBox* box, const QString& key)
{
    // Settings are stored as the integers 1 or 0.
    tm.d.insert(key, qint64(box->isChecked() ? 1 : 0));
}

void PreferencesGeneralViewController::updateNotification()
{
    store(useNotification, g.useNotification);
}

void PreferencesGeneralViewController::updateFontSize()
{
    store(useLargeFont, g.useLargeFont);
    // The notification lets the copy lists redraw with the new font size.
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
        // Locking the box keeps the user from turning off the only way left to reach the program.
        useMenulet->setEnabled(false);
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Accessory);
    } else {
        ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular);
        useMenulet->setEnabled(true);
    }
}

void PreferencesGeneralViewController::updateStartAtLogin()
{
    // setEnabled answers false when the change failed. The alert appears only when tm has an
    // alerts object.
    if (!loginItem_.setEnabled(startAtLogin->isChecked()) && tm.alerts) {
        tm.alerts->runModal(tr("Quillo could not change whether it starts at login."), loginItem_.problem(),
                            {tr("OK")});
    }
    // Rereading the login item makes the box show what is really in effect, so after a failure the
    // click is undone.
    startAtLogin->setChecked(loginItem_.isEnabled());
}

void PreferencesGeneralViewController::updateKeepClipboard()
{
    // This setting goes through the task manager instead of store, so it is not written as a plain
    // 1 or 0 here.
    tm.setKeepClipboard(keepClipboard->isChecked());
}

void PreferencesGeneralViewController::resetClipboard()
{
    // Nothing is reset unless the question is answered yes.
    if (ResetQuestions::confirmClipboardReset(tm.alerts)) {
        tm.resetClipboard();
    }
}

void PreferencesGeneralViewController::resetDatabase()
{
    if (ResetQuestions::confirmDatabaseReset(tm.alerts)) {
        tm.resetDatabase();
    }
}
