/*
 * Tests the keywords and filters pane of the preferences window against a SettingsModel fixture,
 * which supplies a task manager (tm), a table of settings keys (g), a workspace, a pasteboard and
 * a reader for the saved settings file. Each test builds a fresh model, sometimes seeded with a
 * JSON settings object, and opens a Window helper on the "keywords" tab. It then works the pane's
 * widgets and checks both what they show and what tm holds. The expected results depend on order:
 * pane edits reach tm on leaving the tab, closing the window or terminating, and closing also
 * writes the file that savedSettings reads back. Data-driven cases pair a _data slot, which
 * declares columns and rows, with a slot that fetches them.
 */
#include "support/SettingsModel.h"

#include "preferences/PreferencesKeywordsViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "shell/AppDelegate.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QtTest>

namespace {
using Model = SettingsModel;

// The preferences window on its filters tab.
struct Window {
    // Selects the keywords tab before show(), so the pane is on screen when the window appears;
    // visibility checks such as appsUnknownLabel->isVisible() only hold for a shown window.
    explicit Window(TaskManager& tm) : window(tm)
    {
        tabs()->setCurrentIndex(tabs()->indexOfTab("keywords"));
        window.show();
    }
    PreferencesViewController* tabs() const { return window.viewController(); }
    PreferencesKeywordsViewController* pane() const { return tabs()->keywords(); }
    // Switching away to "general" is how the tests make the pane store its fields and limits into
    // tm.
    void leaveTab() { tabs()->setCurrentIndex(tabs()->indexOfTab("general")); }

    PreferencesWindowController window;
};
} // namespace

class FiltersPaneTest : public QObject {
    Q_OBJECT
private slots:
    void tabSitsAfterGeneral()
    {
        Model model;
        Window window(model.tm);
        // Index 1 places the keywords tab right after general. QTRY_COMPARE retries until its
        // timeout, because the title is expected to follow the selected tab once it updates.
        QCOMPARE(window.tabs()->indexOfTab("keywords"), 1);
        QCOMPARE(window.tabs()->tabText(1), "Keywords");
        QTRY_COMPARE(window.window.windowTitle(), "Keywords");
    }

    // Where the desktop does not tell which application is in front, the pane
    // says so under the application list.
    void theApplicationListSaysWhenItCannotTell()
    {
        // Each pass builds its own model and window, so the first case leaves no state behind for
        // the second.
        for (const bool knows : {true, false}) {
            Model model;
            model.workspace.knowsFrontmost = knows;
            Window window(model.tm);
            QCOMPARE(window.pane()->appsUnknownLabel->isVisible(), !knows);
        }
    }

    void showingThePaneLoadsTheFilters_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<QList<bool>>("checked");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<int>>("sliders");
        // With no stored settings, the boxes are off, the fields are empty and the limits show
        // their defaults: 0 MB and 2000 characters.
        QTest::newRow("first start") << QJsonObject() << QList<bool>{false, false} << QStringList{"", ""}
                                     << QStringList{"0 MB", "2000 characters"} << QList<int>{0, 2000};
        // The stored entries "bank" and " password" display as "bank, password", so entries are
        // joined with a bare comma and keep their leading blank.
        QTest::newRow("all set") << QJsonObject{{"SnapsoUserDefaultsUseKeywordsFilter", 1},
                                                {"SnapsoUserDefaultsUseAppsFilter", 1},
                                                {"SnapsoUserDefaultsKeywords", QJsonArray{"bank", " password"}},
                                                {"SnapsoUserDefaultsFilteredApps", QJsonArray{"keepassxc"}},
                                                {"SnapsoUserDefaultsSizeLimits", 15},
                                                {"SnapsoUserDefaultsWordLimits", 8000}}
                                 << QList<bool>{true, true} << QStringList{"bank, password", "keepassxc"}
                                 << QStringList{"15 MB", "8000 characters"} << QList<int>{15, 8000};
        // Values edited by hand: a limit beyond the slider puts it at its end and
        // is named by the label; a box that is not 1 is off.
        QTest::newRow("out of range") << QJsonObject{{"SnapsoUserDefaultsUseKeywordsFilter", 2},
                                                     {"SnapsoUserDefaultsSizeLimits", 500},
                                                     {"SnapsoUserDefaultsWordLimits", 50}}
                                      << QList<bool>{false, false} << QStringList{"", ""}
                                      << QStringList{"500 MB", "50 characters"} << QList<int>{20, 2000};
    }
    // In the out-of-range row, a size of 500 pins the slider at 20 and a word limit of 50 leaves
    // it at 2000, while the labels still read 500 MB and 50 characters.
    void showingThePaneLoadsTheFilters()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(QList<bool>, checked);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, labels);
        QFETCH(QList<int>, sliders);
        Model model(settings);
        Window window(model.tm);
        PreferencesKeywordsViewController* pane = window.pane();
        QCOMPARE((QList<bool>{pane->keywordsCheckButton->isChecked(), pane->appsCheckButton->isChecked()}), checked);
        QCOMPARE((QStringList{pane->keywordsTokenField->text(), pane->appsTokenField->text()}), fields);
        QCOMPARE((QStringList{pane->sizeLabel->text(), pane->wordLabel->text()}), labels);
        QCOMPARE((QList<int>{pane->sizeSlider->value(), pane->wordSlider->value()}), sliders);

        // Leaving the pane untouched stores the limits as they were.
        const qint64 size = model.tm.integerValue(model.g.sizeLimits);
        // For the out-of-range row, these must stay 500 and 50 after leaving; the slider's clamped
        // 20 and 2000 must not be written back.
        const qint64 words = model.tm.integerValue(model.g.wordLimits);
        window.leaveTab();
        QCOMPARE(model.tm.integerValue(model.g.sizeLimits), size);
        QCOMPARE(model.tm.integerValue(model.g.wordLimits), words);
    }

    // Each field becomes its lower-cased entries, split at every comma, blanks
    // kept, each once; a cleared field leaves one empty entry.
    void leavingTheTabStoresTheLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");
        // "Bank, Password" splits into "Bank" and " Password", which are lower-cased with the
        // leading blank kept.
        QTest::newRow("two words") << "Bank, Password" << QStringList{"bank", " password"};
        // All three entries lower-case to "a", so only one is kept.
        QTest::newRow("case duplicates") << "a,A,a" << QStringList{"a"};
        QTest::newRow("cleared") << "" << QStringList{""};
        // The text after the final comma is empty, so it becomes an empty last entry.
        QTest::newRow("trailing comma") << "Lunch," << QStringList{"lunch", ""};
    }
    void leavingTheTabStoresTheLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        // Seeding "old" makes any store visible, and the check below shows that setText alone
        // stores nothing.
        Model model(QJsonObject{{"SnapsoUserDefaultsKeywords", QJsonArray{"old"}},
                                {"SnapsoUserDefaultsFilteredApps", QJsonArray{"old"}}});
        Window window(model.tm);
        window.pane()->keywordsTokenField->setText(text);
        window.pane()->appsTokenField->setText(text);
        QCOMPARE(model.tm.keywords, QStringList{"old"});
        window.leaveTab();
        QCOMPARE(model.tm.keywords, entries);
        QCOMPARE(model.tm.filteredApps, entries);
    }

    // A slider moves its label at once; its value is stored when the pane goes,
    // and closing the window writes the settings file.
    void slidersStoreWhenThePaneGoes()
    {
        Model model;
        Window window(model.tm);
        PreferencesKeywordsViewController* pane = window.pane();
        // Turns the keywords box on. The check below expects tm to stay off until the window
        // closes.
        pane->keywordsCheckButton->click();
        // One Right step takes the size slider from 0 to 5, the first stop.
        QTest::keyClick(pane->sizeSlider, Qt::Key_Right);
        QCOMPARE(pane->sizeLabel->text(), "5 MB");
        QTest::keyClick(pane->wordSlider, Qt::Key_PageUp);
        // End sends the word slider to its maximum whatever PageUp did, so the label reads 10000.
        QTest::keyClick(pane->wordSlider, Qt::Key_End);
        QCOMPARE(pane->wordLabel->text(), "10000 characters");
        QCOMPARE(model.tm.integerValue(model.g.sizeLimits), 0);
        QCOMPARE(model.tm.integerValue(model.g.wordLimits), 2000);
        QVERIFY(!model.tm.settingIsOn(model.g.useKeywordsFilter));

        // Closing stores the two limits and the box into tm and writes the settings file.
        window.window.close();
        QCOMPARE(model.tm.integerValue(model.g.sizeLimits), 5);
        QCOMPARE(model.tm.integerValue(model.g.wordLimits), 10000);
        const QJsonObject saved = model.savedSettings();
        QCOMPARE(saved.value(model.g.sizeLimits).toInt(), 5);
        QCOMPARE(saved.value(model.g.wordLimits).toInt(), 10000);
        QCOMPARE(saved.value(model.g.useKeywordsFilter).toInt(), 1);
        // The keywords field was never filled, so its empty text is saved as one empty entry, as
        // for a cleared field.
        QCOMPARE(saved.value(model.g.keywords).toArray(), QJsonArray{""});
    }

    // A drag lands on the nearest stop.
    void draggingStopsOnTheStops_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("label");
        // Position 7 lands on 5 and 13 on 15, and 5100 lands on 6000 rather than 4000, in each
        // case the closer stop.
        QTest::newRow("size down") << "sizeSlider" << 7 << "5 MB";
        QTest::newRow("size up") << "sizeSlider" << 13 << "15 MB";
        QTest::newRow("length") << "wordSlider" << 5100 << "6000 characters";
    }
    void draggingStopsOnTheStops()
    {
        QFETCH(QString, slider);
        QFETCH(int, position);
        QFETCH(QString, label);
        Model model;
        Window window(model.tm);
        // The "slider" column holds object names, so the control is found with findChild.
        auto* control = window.pane()->findChild<QSlider*>(slider);
        // Pressing the slider down before the move and releasing it after makes the change arrive
        // as a drag.
        control->setSliderDown(true);
        control->setSliderPosition(position);
        control->triggerAction(QAbstractSlider::SliderMove);
        control->setSliderDown(false);
        QCOMPARE(slider == "sizeSlider" ? window.pane()->sizeLabel->text() : window.pane()->wordLabel->text(), label);
    }

    // Tab goes through the controls in the order shown, Space toggles a box and
    // the arrow keys move a slider.
    void keyboardReachesEveryControl()
    {
        Model model;
        Window window(model.tm);
        // Focus and key events only reach widgets of the active window; without this,
        // focusWidget() could be null.
        QVERIFY(QTest::qWaitForWindowActive(&window.window));
        PreferencesKeywordsViewController* pane = window.pane();
        pane->keywordsCheckButton->setFocus();
        QStringList order;
        // One pass per control: record the focused widget, then press Tab to move on.
        for (int i = 0; i < 6; ++i) {
            order.append(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, QStringList({"keywordsCheckButton", "keywordsTokenField", "appsCheckButton", "appsTokenField",
                                     "sizeSlider", "wordSlider"}));
        // The apps box starts off in a default model, so one Space must turn it on.
        QTest::keyClick(pane->appsCheckButton, Qt::Key_Space);
        QVERIFY(pane->appsCheckButton->isChecked());
    }

    // Quitting with the pane open keeps what it shows.
    void quittingWithThePaneOpenStoresIt()
    {
        Model model;
        AppDelegate delegate(model.tm);
        delegate.applicationDidFinishLaunching();
        // The preferences window is checked for null and waited on, as the test does not expect it
        // to be up the moment goPreferences returns.
        delegate.goPreferences();
        QTRY_VERIFY(delegate.preferencesWindow() && delegate.preferencesWindow()->isVisible());
        PreferencesViewController* tabs = delegate.preferencesWindow()->viewController();
        tabs->setCurrentIndex(tabs->indexOfTab("keywords"));
        tabs->keywords()->keywordsTokenField->setText("Secret");
        // The tab is never left; termination alone must store the field, lower-cased to "secret",
        // into the saved file.
        delegate.applicationWillTerminate();
        QCOMPARE(model.savedSettings().value(model.g.keywords).toArray(), QJsonArray{"secret"});
    }

    // The filters take effect at the next copy.
    void keywordFromThePaneStopsTheNextCopy()
    {
        Model model;
        Window window(model.tm);
        window.pane()->keywordsCheckButton->click();
        window.pane()->keywordsTokenField->setText("Lunch");
        // Enabling the box and setting "Lunch" only reach tm once the tab is left.
        window.leaveTab();
        // The expected result keeps "my lunch" and "Lunch" and holds back only "lunch", the exact
        // lower-cased entry.
        for (const char* text : {"lunch", "my lunch", "Lunch"}) {
            model.pasteboard.setText(text);
            model.tm.checkBoards();
            // Waiting (up to 10000 ms) before the next copy ensures that each pasteboard text is
            // checked on its own.
            QVERIFY(model.tm.waitUntilIdle(10000));
        }
        QStringList stored;
        // fetchNewest(0, 10) reads up to ten copies; value_or({}) turns a failed fetch into an
        // empty list.
        for (const CopyRef& copy : model.tm.managedObjectContext().fetchNewest(0, 10).value_or({})) {
            stored.append(copy->content);
        }
        // Sorting makes the comparison independent of the order in which copies come back.
        stored.sort();
        QCOMPARE(stored, QStringList({"Lunch", "my lunch"}));
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(FiltersPaneTest)
#include "filters_pane_test.moc"
