/*
 * Tests the sync pane's cloud switch, sign-in hint, deletion box and about link over an in-memory
 * cloud database. Pane builds a launched task manager whose cloud sync reads a ManualClock, moves
 * the clock past the start-up, and places the pane in its own window. show, leave and click each
 * settle the queues afterwards, so every check reads a finished state. newRequests returns only
 * the requests added since its previous call, downloads spots a download by its query prefix, and
 * syncStatuses reads the status of each Sync record. Tests call newRequests once before acting,
 * which discards what the launch and the showing sent.
 */
#include "support/FakePlatform.h"
#include "support/ManualClock.h"
#include "support/MemoryCloudDatabase.h"
#include "support/TestHome.h"

#include "controls/ITSwitch.h"
#include "preferences/PreferencesSyncViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "store/TaskManager.h"

#include <QCheckBox>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The sync pane in a window of its own, over a model whose cloud database is
// in memory (signed in as "alice" unless the test signs out first). Time
// stands still unless the test moves it.
struct Pane {
    // before runs on the database ahead of the launch, so a callback such as signOut decides which
    // account the start-up sees.
    explicit Pane(const std::function<void(MemoryCloudDatabase&)>& before = {},
                  std::shared_ptr<MemoryCloudDatabase> database = std::make_shared<MemoryCloudDatabase>())
        : cloud(std::move(database))
    {
        if (before) {
            before(*cloud);
        }
        // The clock is handed over before launch, so every time the sync reads, start-up included,
        // comes from the manual clock.
        tm.cloudSync().setClock(clock.clock());
        tm.launch();
        settle();
        // Far from the download the start-up made.
        clock.advance(600);
        // The pane is made but not shown; each test calls show itself, since showing is part of
        // what some tests check.
        pane = new PreferencesSyncViewController(tm, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        window.resize(520, 260);
    }
    ~Pane() { settle(); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    void settle() { QVERIFY(tm.waitUntilIdle(20000)); }
    void show()
    {
        pane->show();
        window.show();
        // Mouse clicks go through the window handle, so the window must be exposed before a test
        // clicks in it.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    void leave()
    {
        pane->hide();
        settle();
    }
    void click()
    {
        // Clicks the switch's centre, mapped into window coordinates, as a user would. A disabled
        // switch therefore receives the same event and must ignore it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          pane->cloudSwitch->mapTo(&window, pane->cloudSwitch->rect().center()));
        settle();
    }
    // The requests the database has seen since the last call.
    QStringList newRequests()
    {
        // Example: with 5 requests recorded and seen at 3, fresh holds the last 2 and seen becomes
        // 5, so the next call starts empty.
        const QStringList all = cloud->requests();
        const QStringList fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }
    static bool downloads(const QStringList& requests)
    {
        // Any request starting with "query Copy" counts as a download.
        return std::any_of(requests.begin(), requests.end(),
                           [](const QString& request) { return request.startsWith("query Copy"); });
    }
    QList<qint64> syncStatuses()
    {
        QList<qint64> statuses;
        for (const CloudRecord& record : cloud->records("Sync")) {
            // A record without an integer status reads as -1, which keeps it apart from the 0 and
            // 1 the pane writes.
            statuses.append(record.integer("status").value_or(-1));
        }
        return statuses;
    }
    // Reads the setting straight from the task manager's store, where these tests expect 1 for on
    // and 0 for off.
    qint64 storedSetting() const { return tm.d.value(g.useICloud).toLongLong(); }

    TestHome home;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    std::shared_ptr<MemoryCloudDatabase> cloud;
    NotificationCenter center;
    ManualClock clock;
    TaskManager tm{{&pasteboard, &workspace, &notifier, &alerts, cloud}, center};
    const Variables& g = Variables::shared();
    QWidget window;
    PreferencesSyncViewController* pane = nullptr;
    // How many of the database's requests newRequests has already handed out.
    qsizetype seen = 0;
};

// An empty account name with NoAccount status is how these tests sign a user out.
void signOut(MemoryCloudDatabase& cloud)
{
    cloud.switchAccount("", CloudAccountStatus::NoAccount);
}

// A database whose server does not answer, as the real one says it.
class UnreachableDatabase : public MemoryCloudDatabase {
public:
    // Every status query fails as a network error that cannot determine the account. The error is
    // written through the pointer without a null check, so callers must pass one.
    CloudAccountStatus accountStatus(std::optional<CloudError>* error) override
    {
        *error = CloudError{CloudErrorCode::NetworkUnavailable, "could not connect to 127.0.0.1:5433", {}};
        return CloudAccountStatus::CouldNotDetermine;
    }
};
} // namespace

class SyncPaneTest : public QObject {
    Q_OBJECT
private slots:
    void withoutAccountTheSwitchWaits();
    void aServerThatDoesNotAnswerIsSaid();
    void turningOnAndOff();
    void leavingRewritesTheSyncRecord();
    void theDeletionSettingShowsAndChanges();
    void onlyTheLinkOpensTheSite();
    void anotherAccountIsConfirmedFirst_data();
    void anotherAccountIsConfirmedFirst();
    void keyboardReachesTheSwitchTheBoxAndTheLink();
};

void SyncPaneTest::withoutAccountTheSwitchWaits()
{
    // Signed out, the switch shows the stored setting but ignores clicks, and leaving the pane
    // keeps the setting at 1.
    Pane pane(signOut);
    pane.tm.setCloudSyncOn(true);
    pane.show();
    QVERIFY(!pane.pane->cloudSwitch->isEnabled());
    QVERIFY(pane.pane->signInICloudTextField->isVisible());
    QCOMPARE(pane.pane->signInICloudTextField->text(), PreferencesSyncViewController::signInHint());
    // The setting shows, but cannot be changed.
    QVERIFY(pane.pane->cloudSwitch->checked());
    pane.click();
    QVERIFY(pane.pane->cloudSwitch->checked());
    pane.leave();
    QCOMPARE(pane.storedSetting(), 1);

    // Once signed in, the next showing frees the switch.
    pane.newRequests();
    pane.cloud->switchAccount("alice");
    pane.settle();
    pane.show();
    QVERIFY(pane.pane->cloudSwitch->isEnabled());
    QVERIFY(!pane.pane->signInICloudTextField->isVisible());
}

void SyncPaneTest::aServerThatDoesNotAnswerIsSaid()
{
    // The unreachable server's message must be appended to the sign-in hint after a newline, under
    // "Cloud database: ".
    Pane pane({}, std::make_shared<UnreachableDatabase>());
    pane.show();
    QVERIFY(!pane.pane->cloudSwitch->isEnabled());
    QVERIFY(pane.pane->signInICloudTextField->isVisible());
    QCOMPARE(pane.pane->signInICloudTextField->text(),
             PreferencesSyncViewController::signInHint() + "\nCloud database: could not connect to 127.0.0.1:5433");

    // A sign-in the server refuses while the pane shows is said at once.
    Pane signedIn;
    signedIn.show();
    QVERIFY(!signedIn.pane->signInICloudTextField->isVisible());
    // Emitted by hand in place of a server refusing the sign-in.
    emit signedIn.cloud->signInRefused("the cloud server refused the sign-in");
    QTRY_VERIFY(signedIn.pane->signInICloudTextField->isVisible());
    QCOMPARE(signedIn.pane->signInICloudTextField->text(),
             PreferencesSyncViewController::signInHint() + "\nCloud database: the cloud server refused the sign-in");
}

// The first click turns sync on. It stores 1, writes one Sync record with status 1 for the
// signed-in account, downloads, remembers the account, and asks nothing because no account was
// remembered before. The second click stores 0 and rewrites the record's status to 0 without
// downloading.
void SyncPaneTest::turningOnAndOff()
{
    Pane pane;
    pane.show();
    QVERIFY(pane.pane->cloudSwitch->isEnabled());
    QVERIFY(!pane.pane->signInICloudTextField->isVisible());
    QVERIFY(!pane.pane->cloudSwitch->checked());
    pane.newRequests();

    pane.click();
    QCOMPARE(pane.storedSetting(), 1);
    QCOMPARE(pane.syncStatuses(), QList<qint64>{1});
    QCOMPARE(pane.cloud->records("Sync").constFirst().string("account"), "_alice");
    QVERIFY(Pane::downloads(pane.newRequests()));
    QCOMPARE(pane.tm.d.value(pane.g.lastICloudAccount).toString(), "_alice");
    QVERIFY(pane.alerts.messages.isEmpty());

    pane.click();
    QCOMPARE(pane.storedSetting(), 0);
    QCOMPARE(pane.syncStatuses(), QList<qint64>{0});
    QVERIFY(!Pane::downloads(pane.newRequests()));
}

// The Sync record is written when the pane is left, not when it is shown, and only while sync is
// on.
void SyncPaneTest::leavingRewritesTheSyncRecord()
{
    Pane pane;
    pane.tm.setCloudSyncOn(true);
    pane.show();
    QVERIFY(pane.pane->cloudSwitch->checked());
    QVERIFY(pane.syncStatuses().isEmpty());
    pane.leave();
    QCOMPARE(pane.syncStatuses(), QList<qint64>{1});
    QCOMPARE(pane.storedSetting(), 1);

    // Written again at the next departure, though nothing changed.
    pane.clock.advance(5);
    // created comes from the manual clock, so after the 5-second advance the rewritten record's
    // created must be exactly first + 5.
    const qint64 first = *pane.cloud->records("Sync").constFirst().integer("created");
    pane.show();
    pane.leave();
    QCOMPARE(pane.syncStatuses(), QList<qint64>{1});
    QCOMPARE(*pane.cloud->records("Sync").constFirst().integer("created"), first + 5);

    // A computer where sync is off leaves the account's record alone: other
    // computers go by it when their account changes.
    pane.tm.setCloudSyncOn(false);
    pane.show();
    QVERIFY(!pane.pane->cloudSwitch->checked());
    pane.leave();
    QCOMPARE(pane.syncStatuses(), QList<qint64>{1});
    QCOMPARE(pane.storedSetting(), 0);
}

// The box shows the setting each time the pane shows, and a click stores it.
void SyncPaneTest::theDeletionSettingShowsAndChanges()
{
    Pane pane;
    // Found by object name, so renaming the box's object breaks this lookup.
    QCheckBox* box = pane.pane->findChild<QCheckBox*>("deleteEverywhere");
    QVERIFY(box);
    QCOMPARE(box->text(), QString("Deleting a copy deletes it on my other computers"));
    pane.tm.setDeleteEverywhere(false);
    pane.show();
    QVERIFY(!box->isChecked() && box->isEnabled());
    // Clicks 8 pixels in from the left at mid height, where the check indicator sits, rather than
    // at the centre of a box as wide as its text.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(box->isChecked());
    // The setting is stored as a qint64, 1 when checked and 0 when unchecked.
    QCOMPARE(pane.tm.d.value(pane.g.deleteEverywhere), QVariant(qint64(1)));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(pane.tm.d.value(pane.g.deleteEverywhere), QVariant(qint64(0)));
    pane.leave();
    pane.tm.setDeleteEverywhere(true);
    pane.show();
    // The box is read again at each showing, so a change made in the model while the pane was away
    // shows up.
    QVERIFY(box->isChecked());
}

void SyncPaneTest::onlyTheLinkOpensTheSite()
{
    Pane pane;
    pane.show();
    QLabel* text = pane.pane->aboutTextField;
    const QString host = PreferencesSyncViewController::siteHost();
    QVERIFY(!host.isEmpty());
    QVERIFY(text->text().contains(QString("href=\"https://%1\"").arg(host)));

    // The pointer turns into a hand over the link only.
    QWindow* window = pane.window.windowHandle();
    std::optional<QPoint> onLink;
    // Scans the label on a 3-pixel grid from (2,2) and keeps the first point where the cursor
    // becomes a pointing hand, which marks the link's area.
    for (int y = 2; y < text->height() && !onLink; y += 3) {
        for (int x = 2; x < text->width() && !onLink; x += 3) {
            QTest::mouseMove(window, text->mapTo(&pane.window, QPoint(x, y)));
            if (text->cursor().shape() == Qt::PointingHandCursor) {
                onLink = QPoint(x, y);
            }
        }
    }
    QVERIFY(onLink);
    // Two clicks away from the link, one at the left edge at mid height and one at the top right
    // corner; neither may open anything.
    QTest::mouseClick(window, Qt::LeftButton, {}, text->mapTo(&pane.window, QPoint(2, text->height() / 2)));
    QTest::mouseClick(window, Qt::LeftButton, {}, text->mapTo(&pane.window, QPoint(text->width() - 3, 3)));
    QVERIFY(pane.workspace.opened.isEmpty());
    QTest::mouseClick(window, Qt::LeftButton, {}, text->mapTo(&pane.window, *onLink));
    // Exactly one open, of the site host over https.
    QCOMPARE(pane.workspace.opened, QList<QUrl>{QUrl("https://" + host)});
}

void SyncPaneTest::anotherAccountIsConfirmedFirst_data()
{
    // remembered is the account stored before the click, and answer is the alert's button index (0
    // Cancel, 1 Continue Sync). asked says whether the alert must appear, and on says whether sync
    // ends up on.
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("on");

    // No remembered account, or the same one, goes straight on without a question.
    QTest::newRow("none remembered") << "" << 0 << false << true;
    QTest::newRow("the same account") << "_alice" << 0 << false << true;
    QTest::newRow("another, cancelled") << "_bob" << 0 << true << false;
    QTest::newRow("another, continued") << "_bob" << 1 << true << true;
}

void SyncPaneTest::anotherAccountIsConfirmedFirst()
{
    QFETCH(QString, remembered);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, on);
    Pane pane;
    // Set before showing, so the pane compares against it when the switch is clicked.
    pane.tm.rememberCloudAccount(remembered);
    pane.alerts.answer = answer;
    pane.show();
    pane.newRequests();
    pane.click();

    if (asked) {
        QCOMPARE(pane.alerts.messages, (QStringList{"Are you sure to sync with current iCloud account?",
                                                    "This is a different iCloud account."}));
        QCOMPARE(pane.alerts.buttonSets, (QList<QStringList>{{"Cancel", "Continue Sync"}}));
    } else {
        QVERIFY(pane.alerts.messages.isEmpty());
    }
    QCOMPARE(pane.pane->cloudSwitch->checked(), on);
    QCOMPARE(pane.storedSetting(), on ? 1 : 0);
    QCOMPARE(Pane::downloads(pane.newRequests()), on);
    QCOMPARE(pane.syncStatuses(), on ? QList<qint64>{1} : QList<qint64>{});
    // Cancelling keeps the remembered account as it was; going on replaces it with the signed-in
    // one.
    QCOMPARE(pane.tm.d.value(pane.g.lastICloudAccount).toString(), on ? "_alice" : remembered);
}

// In the preferences window, Tab goes from the tab bar to the switch, which
// Space turns, and on to the link, which Return opens.
void SyncPaneTest::keyboardReachesTheSwitchTheBoxAndTheLink()
{
    // The model's own pane is never shown here; the window controller builds its own pane over the
    // same task manager.
    Pane model;
    PreferencesWindowController window(model.tm);
    PreferencesViewController* tabs = window.viewController();
    tabs->setCurrentIndex(tabs->indexOfTab("cloudsync"));
    window.show();
    // Key clicks go to the window handle, so the window must be active before keys are sent.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    model.settle();
    QCOMPARE(window.windowTitle(), "Cloud Sync");
    auto* pane = qobject_cast<PreferencesSyncViewController*>(tabs->currentWidget());
    QVERIFY(pane);
    QVERIFY(pane->cloudSwitch->isEnabled());
    model.newRequests();

    // Focus starts on the tab bar, so the first Tab must land on the switch. The order checked is
    // tab bar, switch, deletion box, link.
    tabs->tabBar()->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane->cloudSwitch);
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    model.settle();
    QCOMPARE(model.storedSetting(), 1);
    QCOMPARE(model.syncStatuses(), QList<qint64>{1});
    QVERIFY(Pane::downloads(model.newRequests()));

    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane->deleteEverywhereBox);
    // Read before Space, so the check holds whatever the box's starting value is.
    const bool everywhere = model.tm.isDeleteEverywhereOn();
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    QCOMPARE(model.tm.isDeleteEverywhereOn(), !everywhere);

    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane->aboutTextField);
    // Return on the focused label opens the site through the fake workspace, which records the
    // URL.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QCOMPARE(model.workspace.opened, QList<QUrl>{QUrl("https://" + PreferencesSyncViewController::siteHost())});
}

QTEST_MAIN(SyncPaneTest)
#include "sync_pane_test.moc"
