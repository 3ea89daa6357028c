// Search benchmark of the main list: 30,000 copies in the history, and the time the
// list takes to apply one search word to all of them, to narrow by a second
// word, to widen again when that word is removed, and to end the search. Each
// step is the list's own work for one edit of the search field: matching the
// copies, telling the view which rows go or come, and posting the title. The
// painting of the window is measured with the window.
//
//   list_bench [copies] [rounds]     defaults: 30000 copies, 25 rounds

#include "support/FakePlatform.h"
#include "support/TestHome.h"

#include "store/TaskManager.h"
#include "windows/CopyViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {
const QStringList vocabulary = {
    "meeting", "invoice", "password", "address", "lorem",   "ipsum",   "dolor", "report", "photo",
    "weekend", "project", "quillo",   "release", "station", "morning", "paper", "coffee", "linux",
    "kernel",  "window",  "monday",   "garden",  "number",  "street",  "music", "ticket", "office",
};

// Texts of 3 to 60 words, the same for every run.
QList<CopyRef> makeCopies(int count)
{
    QRandomGenerator random(20240501);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<CopyRef> copies;
    copies.reserve(count);
    for (int i = 0; i < count; ++i) {
        QStringList words;
        const int length = 3 + int(random.bounded(58));
        for (int w = 0; w < length; ++w) {
            words.append(vocabulary.at(int(random.bounded(vocabulary.size()))));
        }
        words.append(QString::number(i));
        const QString content = words.join(' ');
        copies.append(
            std::make_shared<Copy>(Copy{content, now - i, {}, QString::number(i).rightJustified(32, '0'), {}}));
    }
    return copies;
}

struct Figures {
    QList<double> milliseconds;
    void add(double value) { milliseconds.append(value); }
    void print(const char* what) const
    {
        QList<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-44s median %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, sorted.at(sorted.size() / 2),
                    sorted.first(), sorted.last());
    }
};

// Runs one edit of the field and answers how long the list took for it.
template <typename Edit> double timed(TaskManager& tm, Edit edit)
{
    tm.waitUntilIdle(10000); // the previous step's cell answers are in
    QElapsedTimer timer;
    timer.start();
    edit();
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 30000;
    const int rounds = argc > 2 ? QString(argv[2]).toInt() : 25;

    TestHome home;
    FakePasteboard pasteboard;
    NotificationCenter center;
    TaskManager tm({&pasteboard, nullptr, nullptr, nullptr}, center);
    tm.launch();
    tm.history().load(makeCopies(count));

    CopyViewController list(tm);
    list.resize(720, 900);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list)) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    QLineEdit* field = list.copyTokenField;
    const auto typeWord = [field](const QString& text) {
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    const auto erase = [field](int characters) {
        for (int i = 0; i < characters; ++i) {
            QTest::keyClick(field, Qt::Key_Backspace);
        }
    };

    Figures first, second, widen, end;
    qsizetype firstRows = 0, secondRows = 0;
    for (int round = 0; round < rounds; ++round) {
        // The word is typed before it counts; only the step that counts it is timed.
        QTest::keyClicks(field, "coffee");
        first.add(timed(tm, [&] { QTest::keyClick(field, Qt::Key_Return); }));
        firstRows = list.shownRows().rowCount();
        second.add(timed(tm, [&] { typeWord(",linux"); }));
        secondRows = list.shownRows().rowCount();
        widen.add(timed(tm, [&] { erase(6); }));
        end.add(timed(tm, [&] { erase(6); }));
        if (!field->text().isEmpty() || list.shownRows().rowCount() != count) {
            std::fprintf(stderr, "the search did not end where it began\n");
            return 1;
        }
    }

    std::printf("list search over %d copies, %d rounds (target for one word: below 16 ms)\n", count, rounds);
    first.print(qPrintable(QString("one word over all rows (%1 rows left)").arg(firstRows)));
    second.print(qPrintable(QString("a second word (%1 rows left)").arg(secondRows)));
    widen.print("the second word removed (widen again)");
    end.print("the field emptied (search ends)");
    tm.waitUntilIdle(10000);
    return 0;
}
