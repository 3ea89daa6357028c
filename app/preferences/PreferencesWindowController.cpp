#include "preferences/PreferencesWindowController.h"

#include "base/Logging.h"
#include "controls/AccessibleWindow.h"
#include "platform/WindowActivation.h"
#include "preferences/PreferencesGeneralViewController.h"
#include "preferences/PreferencesKeywordsViewController.h"
#include "preferences/PreferencesViewController.h"
#include "store/TaskManager.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

PreferencesWindowController::PreferencesWindowController(TaskManager& taskManager, QWidget* parent)
    : QWidget(parent, Qt::Window), tm(taskManager), tabs(new PreferencesViewController(taskManager, this))
{
    makeWindowsAccessibleAsWindows();
    setObjectName(tm.g.preferences);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    // The keyboard starts on the first setting, not on the tabs.
    tabs->general()->useNotification->setFocus();
    windowDidLoad();
}

void PreferencesWindowController::windowDidLoad()
{
    setWindowTitle(tr("Preferences"));
    tm.n->addObserver(
        tm.g.updatePreferencesWindowTitle, [this](const Notification& note) { updateTitle(note.object); }, &tm.q0,
        this);
}

void PreferencesWindowController::showWindow()
{
    bringToFront(this);
}

void PreferencesWindowController::updateTitle(const QVariant& object)
{
    if (object.typeId() == QMetaType::QString) {
        setWindowTitle(object.toString());
    }
}

void PreferencesWindowController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreferencesWindowController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising hides the window too, but that is no closing.
    if (event->spontaneous()) {
        return;
    }
    // The panes store each change as it is made, apart from the filters pane,
    // which hands its values over when it is hidden, and Qt hides it only after
    // this window.
    if (tabs->currentWidget() == tabs->keywords()) {
        tabs->keywords()->viewDidDisappear();
    }
    if (!tm.saveSettings()) {
        qCWarning(lcPreferences).noquote() << "failed to save the preferences; they are kept and saved again at quit";
    }
}
