#include "support/DarkPalette.h"
#include "support/FakeModel.h"
#include "support/LoopbackHttpServer.h"
#include "support/NewsFeed.h"

#include "about/AboutWindowController.h"
#include "about/QZAboutData.h"
#include "about/QZAboutManager.h"
#include "about/QZAboutWindowController.h"
#include "controls/Contrast.h"
#include "controls/SYFlatButton.h"
#include "shell/AppDelegate.h"
#include "windows/CopyWindowController.h"
#include "windows/MenuletController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>
#include <torven/TVNCore.h>
#include <torven/TVNElidedLabel.h>

namespace {
// Each item passes its URL twice to newsItem, with a title and a summary made by prefixing the
// URL, so a test can predict a row's text from its URL alone. All items share one published
// timestamp.
QJsonObject feed(const QStringList& urls)
{
    QJsonArray items;
    for (const QString& url : urls) {
        items.append(newsItem(url, "Title of " + url, "Summary of " + url, url, "2020-05-01T10:00:00+0800"));
    }
    return newsFeed(items);
}

// An about window over a manager set up as the program does, news optional.
struct Window {
    // The workspace is set before setup, and the news is cached before the controller is built.
    // Items cached after construction only show once view->reloadData() runs, as the banner and
    // height tests do.
    explicit Window(const QStringList& news = {})
    {
        manager.setWorkspace(&workspace);
        manager.setup("Snapso", QImage(), "Clipboard in the Cloud", "2.0", "100", "Copyright line",
                      "https://maker.example/release-notes/quillo", "mailto:help@maker.example?subject=Hi",
                      "https://maker.example");
        if (!news.isEmpty()) {
            // The feed goes out to JSON text and back through QZAboutData::decode, with nullptr as
            // its second argument. The result is dereferenced directly, so the feed built here
            // must decode.
            manager.cacheItems(*QZAboutData::decode(QJsonDocument(feed(news)).toJson(), nullptr));
        }
        window = std::make_unique<QZAboutWindowController>(manager, &workspace);
        view = window->contentViewController();
    }
    // Index 0 is the main about page; index 1 is the news list that the logo button or qzAction()
    // switches to when news is cached.
    int tab() const { return view->aboutTabView->currentIndex(); }

    // Declared first, so it is built before and destroyed after the workspace, manager and window
    // below.
    TestHome home;
    FakeWorkspace workspace;
    QZAboutManager manager;
    // Declared after the manager and workspace it is given, so it is destroyed before them.
    std::unique_ptr<QZAboutWindowController> window;
    // Not owned: it comes from the window controller and lives as long as the window.
    QZAboutViewController* view = nullptr;
};

void click(QWidget* widget)
{
    // Clicks with the left button and no modifiers at the centre of the widget's own rect.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}
} // namespace

class AboutWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheApplication();
    void logoButtonWithoutNews();
    void logoButtonWithNews();
    void newsRowOpensItsArticle();
    void buttonsOpenTheirLinks();
    void smallAboutWindow();
    void buttonsWorkFromTheKeyboard();
    void escapeClosesAndReturnPresses();
    void buttonsReadInADarkPalette();
    void newsRowsKeepToTheirHeight();
    void newsRowsShowTheirBanners();
    void reachedFromHelpMenuAndTray();
};

void AboutWindowTest::showsTheApplication()
{
    // The date check below expects the US English medium format, so the default locale is forced
    // here and put back to the system locale at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Window w({"https://maker.example/news/1"});
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(w.view->appDescription->text(), "Snapso");
    QCOMPARE(w.view->appCopyright->text(), "Copyright line");
    QCOMPARE(w.view->releaseNotesButton->title(), "Release Notes");
    QCOMPARE(w.view->feedbackButton->title(), "Support & Feedback");

    // The first click on the version line shows the build, once.
    QCOMPARE(w.view->appVersion->text(), "Version 2.0");
    click(w.view->appVersion);
    QCOMPARE(w.view->appVersion->text(), "Version 2.0 (100)");
    click(w.view->appVersion);
    QCOMPARE(w.view->appVersion->text(), "Version 2.0 (100)");

    // The three buttons: momentary, 200 x 36, coloured for the desktop's look
    // once the current event is done.
    for (SYFlatButton* button : {w.view->releaseNotesButton, w.view->feedbackButton, w.view->aboutButton}) {
        QVERIFY(button->momentary());
        QCOMPARE(button->size(), QSize(200, 36));
        QCOMPARE(button->cornerRadius(), 4.0);
    }
    // The expected colours follow whatever palette the platform gives: HSL lightness runs 0 to
    // 255, and a window colour below 128 counts as dark.
    const bool dark = w.view->palette().color(QPalette::Window).lightness() < 128;
    QTRY_COMPARE(w.view->releaseNotesButton->backgroundNormalColor(),
                 dark ? QColor(0x5c, 0x5c, 0x5c) : QColor(Qt::white));
    QCOMPARE(w.view->releaseNotesButton->titleNormalColor(), QColor(dark ? Qt::white : Qt::black));
    QCOMPARE(w.view->releaseNotesButton->titleHighlightColor(), QColor(Qt::white));
    QCOMPARE(w.view->aboutButton->imagePosition(), SYFlatButton::ImageOverlaps);
    QCOMPARE(w.view->aboutButton->backgroundNormalColor(), QColor(dark ? Qt::white : Qt::black));
    QCOMPARE(w.view->aboutButton->imageNormalColor(), QColor(dark ? Qt::black : Qt::white));

    // A news row: title, summary and the date in the medium style, no time.
    QCOMPARE(w.view->aboutTableView->count(), 1);
    QListWidgetItem* row = w.view->aboutTableView->item(0);
    // Every news row asks for a height of 140, whatever its content.
    QCOMPARE(row->sizeHint().height(), 140);
    auto* cell = qobject_cast<QZAboutCellView*>(w.view->aboutTableView->itemWidget(row));
    QVERIFY(cell);
    QCOMPARE(cell->titleField->text(), "Title of https://maker.example/news/1");
    QCOMPARE(cell->descriptionField->text(), "Summary of https://maker.example/news/1");
    // The published timestamp shows as a medium-style date only; the time of day and the offset
    // are dropped.
    QCOMPARE(cell->dateField->text(), "May 1, 2020");
    QLocale::setDefault(QLocale::system());
}

// With no news cached, the logo button stays on tab 0 and opens the home link instead.
void AboutWindowTest::logoButtonWithoutNews()
{
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    click(w.view->aboutButton);
    QCOMPARE(w.tab(), 0);
    QVERIFY(w.view->closeButton->isHidden());
    // Nothing has opened right after the click; the URL only arrives after the manager's delay,
    // hence the QTRY on the next line.
    QVERIFY(w.workspace.opened.isEmpty());
    QTRY_COMPARE(w.workspace.opened.size(), 1);
    QCOMPARE(w.workspace.opened.at(0).toString(),
             "https://maker.example?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us");
}

// With news cached, the logo button switches to the news tab and shows the close button, and
// selectedTabIndex tracks the current tab.
void AboutWindowTest::logoButtonWithNews()
{
    Window w({"https://maker.example/news/1", "https://maker.example/news/2"});
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(w.tab(), 0);
    QVERIFY(w.view->closeButton->isHidden());

    click(w.view->aboutButton);
    QCOMPARE(w.tab(), 1);
    QCOMPARE(w.view->selectedTabIndex, 1);
    QVERIFY(w.view->closeButton->isVisible());
    QCOMPARE(w.view->aboutTableView->count(), 2);

    // The close button leads back.
    click(w.view->closeButton);
    QCOMPARE(w.tab(), 0);
    QCOMPARE(w.view->selectedTabIndex, 0);
    QVERIFY(w.view->closeButton->isHidden());

    click(w.view->aboutButton);
    QCOMPARE(w.tab(), 1);
    // qzAction() does what the logo button does: from tab 1 it goes back to tab 0.
    w.view->qzAction();
    QCOMPARE(w.tab(), 0);
    QVERIFY(w.view->closeButton->isHidden());
    // Waiting past the open delay plus a 100 ms margin shows that switching tabs opened no link.
    QTest::qWait(QZAboutManager::openLinkDelayMsecs + 100);
    QVERIFY(w.workspace.opened.isEmpty());
}

void AboutWindowTest::newsRowOpensItsArticle()
{
    Window w({"https://maker.example/news/1", "https://maker.example/news/2?id=3"});
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // With news cached, this switches straight to the news tab, so the table is visible before the
    // click.
    w.view->qzAction();
    QListWidget* table = w.view->aboutTableView;
    // Clicks go to the viewport, where the list takes mouse events, at the centre of row 1's
    // visual rect.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1)).center());
    // The row is selected at once but its article is not yet open. The selection clears later and
    // the URL arrives after the delay.
    QVERIFY(table->item(1)->isSelected());
    QVERIFY(w.workspace.opened.isEmpty());
    QTRY_VERIFY(!table->item(1)->isSelected());
    QTRY_COMPARE(w.workspace.opened.size(), 1);
    QCOMPARE(w.workspace.opened.at(0).toString(),
             "https://maker.example/news/2?id=3?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us");

    // A row the cache no longer holds opens nothing.
    QFile::remove(w.manager.cacheDirectory() + "/about.plist");
    // Row 0 is still on screen, but its item can no longer be read from the deleted cache file, so
    // after the same wait the workspace still holds only the earlier URL.
    w.view->selectRow(0);
    QTest::qWait(QZAboutManager::openLinkDelayMsecs + 100);
    QCOMPARE(w.workspace.opened.size(), 1);
}

void AboutWindowTest::buttonsOpenTheirLinks()
{
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // Two quick clicks both open after the delay, recorded in the order they were clicked, each
    // with the referral query added.
    click(w.view->releaseNotesButton);
    click(w.view->feedbackButton);
    QTRY_COMPARE(w.workspace.opened.size(), 2);
    QCOMPARE(w.workspace.opened.at(0).toString(),
             "https://maker.example/release-notes/quillo?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us");
    QCOMPARE(w.workspace.opened.at(1).toString(),
             "mailto:help@maker.example?subject=Hi?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us");
}

void AboutWindowTest::smallAboutWindow()
{
    // Sets the base URL for the links window. With its trailing slash, the expected links below
    // come out with a single slash before each path.
    qputenv("QUILLO_MAKER_URL", "https://maker.example/");
    FakeWorkspace workspace;
    AboutWindowController window(&workspace);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), "Version and Links");
    AboutViewController* view = window.contentViewController();
    // Each field as tall as its wrapped lines, and none over another.
    QCoreApplication::processEvents();
    const QList<QWidget*> parts = view->findChildren<QWidget*>();
    for (QWidget* part : parts) {
        auto* label = qobject_cast<QLabel*>(part);
        if (label && label->wordWrap()) {
            // A word-wrapped label must be at least as tall as its text needs at its current
            // width.
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        }
        // Every pair of distinct child widgets is compared, so any overlap names both objects in
        // the failure message.
        for (QWidget* other : parts) {
            QVERIFY2(part == other || !part->geometry().intersects(other->geometry()),
                     qPrintable(part->objectName() + " overlaps " + other->objectName()));
        }
    }
    auto* logo = view->findChild<QLabel*>("logo");
    QVERIFY(logo);
    // Compared in device-independent pixels, so a high-DPI logo is checked at its logical height.
    QVERIFY(logo->contentsRect().height() >= logo->pixmap().deviceIndependentSize().height());
    // These four calls open their links without the manager's delay, so the count can be checked
    // straight after.
    view->goSupport();
    view->goPolicy();
    view->goOnline();
    view->goAppStore();
    QCOMPARE(workspace.opened.size(), 4); // at once, without a referral query
    QCOMPARE(workspace.opened.at(0).toString(), "https://maker.example/support");
    QCOMPARE(workspace.opened.at(1).toString(), "https://maker.example/quillo/privacy.html");
    QCOMPARE(workspace.opened.at(2).toString(), "https://maker.example/quillo");
    // Only the prefix of the store link is checked.
    QVERIFY(workspace.opened.at(3).toString().startsWith("https://flathub.org/apps/"));
}

void AboutWindowTest::reachedFromHelpMenuAndTray()
{
    // The feed is served from a local HTTP server, and the environment variable below points the
    // app's base URL at it.
    LoopbackHttpServer server;
    server.route("/feed.json", QJsonDocument(feed({"https://maker.example/news/1"})).toJson());
    qputenv("QUILLO_MAKER_URL", server.base().toUtf8());
    FakeModel model;
    AppDelegate delegate(model.tm);
    // Launching fetches the feed once; the shared manager then holds the one item served.
    delegate.applicationDidFinishLaunching();
    QTRY_COMPARE(server.hits("/feed.json"), 1); // at start
    QTRY_COMPARE(QZAboutManager::shared().loadItems().size(), 1);

    QMenu* help = nullptr;
    // The Help menu is found by its text with '&' mnemonics removed; the first action in that menu
    // opens the about window.
    for (QAction* action : delegate.copyWindow()->menuBar()->actions()) {
        if (action->menu() && action->text().remove('&') == "Help") {
            help = action->menu();
        }
    }
    QVERIFY(help);
    help->actions().at(0)->trigger();
    QTRY_VERIFY(delegate.aboutWindow() && delegate.aboutWindow()->isVisible());
    QCOMPARE(delegate.aboutWindow()->windowTitle(), "About Snapso");
    // Each time the about window is requested, the feed is fetched again: the count goes from 1 to
    // 2 here and to 3 after the tray request.
    QTRY_COMPARE(server.hits("/feed.json"), 2); // each request fetches again

    // The tray menu offers it too.
    delegate.aboutWindow()->hide();
    MenuletController tray(model.tm);
    // The tray menu is set up and then updated before its actions are read; its about entry is
    // matched by exact text, with no mnemonic to strip.
    tray.setup();
    tray.menuNeedsUpdate();
    QAction* about = nullptr;
    for (QAction* action : tray.statusMenu()->actions()) {
        if (action->text() == "About Snapso") {
            about = action;
        }
    }
    QVERIFY(about);
    about->trigger();
    QTRY_VERIFY(delegate.aboutWindow()->isVisible());
    QTRY_COMPARE(server.hits("/feed.json"), 3);
    // The delegate is shut down while the server and model it uses are still alive.
    delegate.applicationWillTerminate();
}

// Escape closes either window, from either tab of the about window; Return
// presses the focused button as Space does.
void AboutWindowTest::escapeClosesAndReturnPresses()
{
    Window w({"https://maker.example/news/1"});
    // The lambda returns the wait's result instead of using QVERIFY, which returns void and cannot
    // compile in a lambda returning bool. The check is made by the caller.
    const auto activate = [](QWidget* window) {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    };
    QVERIFY(activate(w.window.get()));
    w.view->releaseNotesButton->setFocus();
    QTest::keyClick(w.view->releaseNotesButton, Qt::Key_Escape);
    QTRY_VERIFY(!w.window->isVisible());

    // The window was hidden by Escape, so it is shown and activated again.
    QVERIFY(activate(w.window.get()));
    w.view->qzAction();
    QCOMPARE(w.tab(), 1);
    w.view->closeButton->setFocus();
    // Return on the close button only goes back to the main tab; the window stays open.
    QTest::keyClick(w.view->closeButton, Qt::Key_Return);
    QCOMPARE(w.tab(), 0);
    w.view->qzAction();
    w.view->closeButton->setFocus();
    // Escape from the news tab closes the whole window, not just the tab.
    QTest::keyClick(w.view->closeButton, Qt::Key_Escape);
    QTRY_VERIFY(!w.window->isVisible());

    AboutWindowController links(&w.workspace);
    QVERIFY(activate(&links));
    // Takes the first QPushButton found in the links window.
    auto* support = links.findChild<QPushButton*>();
    QVERIFY(support);
    support->setFocus();
    QTest::keyClick(support, Qt::Key_Return);
    // Return on that button opens a link, which is recorded by the fixture's workspace.
    QTRY_COMPARE(w.workspace.opened.size(), 1);
    QTest::keyClick(support, Qt::Key_Escape);
    QTRY_VERIFY(!links.isVisible());
}

void AboutWindowTest::buttonsWorkFromTheKeyboard()
{
    Window w;
    w.window->show();
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    // The button colours are set after the current event, so the test waits until they are valid
    // before reading or drawing them.
    QTRY_VERIFY(w.view->releaseNotesButton->titleNormalColor().isValid());

    // Tab goes through the version line and the three buttons, in their order.
    const QList<QWidget*> order = {w.view->appVersion, w.view->releaseNotesButton, w.view->feedbackButton,
                                   w.view->aboutButton};
    // Each pass checks the focus, then presses Tab. The last Tab, from the logo button, is not
    // checked.
    w.view->appVersion->setFocus(Qt::TabFocusReason);
    for (QWidget* expected : order) {
        QTRY_COMPARE(QApplication::focusWidget(), expected);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    w.view->appVersion->setFocus(Qt::TabFocusReason);

    // Space and Return reveal the build on the version line.
    QTest::keyClick(w.view->appVersion, Qt::Key_Space);
    QCOMPARE(w.view->appVersion->text(), "Version 2.0 (100)");

    // Space presses a button down and clicks it on its release; Return clicks.
    SYFlatButton* releaseNotes = w.view->releaseNotesButton;
    // Space held down puts the button in the On state. Releasing it returns to Off and clicks,
    // which queues the release notes link.
    QTest::keyPress(releaseNotes, Qt::Key_Space);
    QCOMPARE(releaseNotes->state(), int(SYFlatButton::On));
    QTest::keyRelease(releaseNotes, Qt::Key_Space);
    QCOMPARE(releaseNotes->state(), int(SYFlatButton::Off));
    QTest::keyClick(w.view->feedbackButton, Qt::Key_Return);
    // Keypad Enter is sent with KeypadModifier, as a real keypad sends it. With no news, the logo
    // button opens the home link.
    QTest::keyClick(w.view->aboutButton, Qt::Key_Enter, Qt::KeypadModifier);
    // Three links in press order: release notes, feedback, then home.
    QTRY_COMPARE(w.workspace.opened.size(), 3);
    QVERIFY(w.workspace.opened.at(0).toString().startsWith("https://maker.example/release-notes/quillo?ref="));
    QVERIFY(w.workspace.opened.at(1).toString().startsWith("mailto:help@maker.example"));
    QVERIFY(w.workspace.opened.at(2).toString().startsWith("https://maker.example?ref="));

    // The focus shows: a ring in the title's colour just inside the edge.
    releaseNotes->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(releaseNotes->hasFocus());
    const QImage focused = releaseNotes->grab().toImage();
    w.view->feedbackButton->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!releaseNotes->hasFocus());
    const QImage unfocused = releaseNotes->grab().toImage();
    // Grabs are in device pixels, so the ring sits 4 logical pixels in from the left edge: x is 4
    // at ratio 1 and 8 at ratio 2, on the middle row.
    const QPoint ring(4 * focused.devicePixelRatio(), focused.height() / 2);
    // The same pixel is the title colour with focus and the background colour without it.
    QCOMPARE(focused.pixelColor(ring), releaseNotes->titleNormalColor());
    QCOMPARE(unfocused.pixelColor(ring), releaseNotes->backgroundNormalColor());
}

void AboutWindowTest::buttonsReadInADarkPalette()
{
    DarkPalette dark;
    {
        // The inner block destroys the window while `dark` is still alive.
        Window w;
        w.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
        // Waits for the deferred colours before computing contrast.
        QTRY_VERIFY(w.view->releaseNotesButton->backgroundNormalColor().isValid());
        for (SYFlatButton* button : {w.view->releaseNotesButton, w.view->feedbackButton}) {
            // Title against background for the two text buttons, and the logo image against its
            // background below, must each reach the text contrast minimum.
            const double ratio = Contrast::ratio(button->titleNormalColor(), button->backgroundNormalColor());
            QVERIFY2(ratio >= Contrast::minimumForText, qPrintable(QString::number(ratio)));
        }
        const double logo =
            Contrast::ratio(w.view->aboutButton->imageNormalColor(), w.view->aboutButton->backgroundNormalColor());
        QVERIFY2(logo >= Contrast::minimumForText, qPrintable(QString::number(logo)));
    }
}

// A news row shows its item's banner once the banner is in the cache, also when
// it arrives while the window is open; a row without a banner shows none.
void AboutWindowTest::newsRowsShowTheirBanners()
{
    Window w;
    QList<QZAboutDataItemsObject> entries;
    // The first entry has a banner URL and the second an empty one. Each URL is numbered by the
    // count before appending, giving news/0 and news/1.
    for (const char* banner : {"http://127.0.0.1:9/banner.png", ""}) {
        QZAboutDataItemsObject entry;
        entry.bannerImage = banner;
        entry.datePublished = "2020-05-01T10:00:00+0800";
        entry.title = "News";
        entry.url = "https://maker.example/news/" + QString::number(entries.size());
        entries.append(entry);
    }
    QZAboutData data;
    data.items = entries;
    w.manager.cacheItems(data);
    // Rebuilds the rows from the items just cached.
    w.view->reloadData();
    const auto cell = [&w](int row) {
        return qobject_cast<QZAboutCellView*>(w.view->aboutTableView->itemWidget(w.view->aboutTableView->item(row)));
    };
    QVERIFY(cell(0) && cell(1));
    QVERIFY(cell(0)->bannerView->isHidden()); // not downloaded yet

    QImage banner(220, 90, QImage::Format_RGB32);
    banner.fill(Qt::darkGreen);
    // imageFileURL gives the cache path for the first item's banner. Writing a PNG there and
    // emitting bannerFinished with that path stands for a finished download.
    const QString path = w.manager.imageFileURL(w.manager.loadItems().at(0));
    QVERIFY(banner.save(path, "PNG"));
    emit w.manager.bannerFinished(path);
    // The signal updates the open row at once; no reload is needed.
    QVERIFY(!cell(0)->bannerView->isHidden());
    // The 220 x 90 image shows as a 110 x 90 pixmap whose centre, (55, 45), keeps the fill colour.
    QCOMPARE(cell(0)->bannerView->pixmap().size(), QSize(110, 90));
    QCOMPARE(cell(0)->bannerView->pixmap().toImage().pixelColor(55, 45), QColor(Qt::darkGreen));
    QVERIFY(cell(1)->bannerView->isHidden());

    // Cached already, it shows as the rows are made.
    w.view->reloadData();
    QVERIFY(!cell(0)->bannerView->isHidden());
    QVERIFY(cell(1)->bannerView->isHidden());
}

void AboutWindowTest::newsRowsKeepToTheirHeight()
{
    Window w({"https://maker.example/news/1"});
    // Longer than the two lines a row gives its title, so it must be elided.
    const QString title = "A long title for the news of the maker, which takes more than the two lines that a "
                          "row of the about window gives its title";
    // Eight copies of the sentence make a summary longer than the row can show in full.
    const QString summary = QString("What is new, and why, in many words that go on and on. ").repeated(8);
    QZAboutDataItemsObject entry;
    entry.datePublished = "2020-05-01T10:00:00+0800";
    entry.summary = summary;
    entry.title = title;
    entry.url = "https://maker.example/news/1";
    QZAboutData data;
    data.items = {entry};
    w.manager.cacheItems(data);
    // The cache now holds only this entry, so the reload leaves one row built from it.
    w.view->reloadData();
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.view->qzAction();
    QListWidget* table = w.view->aboutTableView;
    auto* cell = qobject_cast<QZAboutCellView*>(table->itemWidget(table->item(0)));
    QVERIFY(cell);
    // Waits until the row is visible and its title has a width; before that, the geometry checks
    // below would mean nothing.
    QTRY_VERIFY(cell->isVisible() && cell->titleField->width() > 0);
    QCoreApplication::processEvents();

    // The date comes right after the title it belongs to, before the summary.
    QVERIFY(cell->titleField->geometry().bottom() < cell->dateField->geometry().top());
    QVERIFY(cell->dateField->geometry().bottom() < cell->descriptionField->geometry().top());
    // Every field is as tall as what it draws, and all of them fit the row.
    for (QLabel* field : {static_cast<QLabel*>(cell->titleField), static_cast<QLabel*>(cell->descriptionField)}) {
        QVERIFY2(field->heightForWidth(field->width()) <= field->height(),
                 qPrintable(QString("%1 > %2").arg(field->heightForWidth(field->width())).arg(field->height())));
        QVERIFY(field->geometry().bottom() < cell->height());
    }
    // The long title ends in an ellipsis, at a whole glyph.
    const QStringList lines = cell->titleField->shownLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));
    QCOMPARE(cell->titleField->text(), title);
}

QTEST_MAIN(AboutWindowTest)
#include "about_window_test.moc"
