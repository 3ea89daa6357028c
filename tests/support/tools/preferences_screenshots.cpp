// Draws each pane of the preferences window over a private model with a few
// copies from older months, signed in to an encrypted cloud account in memory
// (its recovery key shown in the Cloud Sync pane), and writes
// docs/preferences-<pane>.png into the folder given. scripts/screenshot.sh runs
// it on Qt's offscreen platform.
//
//   preferences_screenshots <folder>

#include "support/FakePlatform.h"
#include "support/MemoryCloudDatabase.h"
#include "support/MemorySecretStore.h"
#include "support/TestHome.h"

#include "controls/ITSwitch.h"
#include "preferences/PreferencesSyncViewController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/SyncEncryptionView.h"
#include "store/TaskManager.h"
#include "sync/CloudEncryption.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QPushButton>
#include <QTest>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: preferences_screenshots <folder>\n");
        return 2;
    }
    TestHome home;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    // Signed in to an encrypted cloud account, with sync on.
    auto cloud = std::make_shared<CloudEncryption>(std::make_shared<MemoryCloudDatabase>(),
                                                   std::make_shared<MemorySecretStore>());
    TaskManager tm({&pasteboard, &workspace, &notifier, &alerts, cloud});
    tm.launch();
    tm.setCloudSyncOn(true);
    tm.keywords = {"bank", "password"};
    tm.filteredApps = {"keepassxc"};
    tm.d.insert(tm.g.useKeywordsFilter, qint64(1));
    tm.d.insert(tm.g.useAppsFilter, qint64(1));
    tm.d.insert(tm.g.sizeLimits, qint64(5));
    tm.d.insert(tm.g.wordLimits, qint64(4000));
    const QStringList texts = {
        "Meeting notes: move the review to Thursday",  "https://example.org/recipes/lentil-soup",
        "Invoice 2291, due at the end of the month",   "git rebase --onto main feature~3 feature",
        "The quick brown fox jumps over the lazy dog", "+44 20 7946 0958"};
    const QDate today = QDate::currentDate();
    QList<CopyRef> copies;
    for (int months = 0; months < 4; ++months) {
        for (int i = 0; i < texts.size(); ++i) {
            const QDate day = QDate(today.year(), today.month(), 20 - 3 * i).addMonths(-months);
            const qint64 created = QDateTime(day, QTime(9 + i, 7 * i)).toSecsSinceEpoch();
            copies.append(std::make_shared<Copy>(
                Copy{texts.at(i), created, {}, QString("%1").arg(months * 10 + i, 32, 10, QChar('0')), {}}));
        }
    }
    tm.history().load(copies);

    PreferencesWindowController window(tm);
    window.resize(640, 420);
    window.show();
    PreferencesViewController* tabs = window.viewController();
    const std::pair<const char*, const char*> panes[] = {
        {"general", "general"}, {"keywords", "keywords"}, {"cloudsync", "sync"}, {"archive", "archive"}};
    for (const auto& [tab, name] : panes) {
        tabs->setCurrentIndex(tabs->indexOfTab(tab));
        // The panes load what they show; the switch settles.
        tm.waitUntilIdle(5000);
        QTest::qWait(ITSwitch::animationMilliseconds + 100);
        if (auto* sync = qobject_cast<PreferencesSyncViewController*>(tabs->currentWidget())) {
            alerts.answer = 1; // "Show Recovery Key"
            sync->encryptionView->showKeyButton->click();
            tm.waitUntilIdle(5000);
            QTest::qWait(100);
        }
        const QString path = QString("%1/preferences-%2.png").arg(argv[1], name);
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("wrote %s\n", qPrintable(path));
    }
    return 0;
}
