#include "core/CapturePause.h"

#include <QSignalSpy>
#include <QtTest>

class CapturePauseTest : public QObject {
    Q_OBJECT

    struct Fixture {
        qint64 now = 1'700'000'000'000;
        CapturePause pause{[this] { return now; }};
        QSignalSpy ended{&pause, &CapturePause::ended};
        QSignalSpy changed{&pause, &CapturePause::changed};

        void advanceSeconds(qint64 seconds)
        {
            now += seconds * 1000;
            pause.endIfDue();
        }
    };

private slots:
    // A timed pause ends at its end time, once, and says that its time was up;
    // up to then the watcher is kept out, even before the end is announced.
    void aTimedPauseEndsAtItsEnd()
    {
        Fixture f;
        QVERIFY(f.pause.pause(60));
        QCOMPARE(f.pause.endsAt(), f.now + 60'000);
        f.advanceSeconds(59);
        QVERIFY(f.pause.isPaused());
        QCOMPARE(f.ended.count(), 0);
        f.now += 1000;
        QVERIFY(!f.pause.isPaused());
        f.pause.endIfDue();
        f.advanceSeconds(60);
        QCOMPARE(f.ended.count(), 1);
        QCOMPARE(f.ended.at(0).at(0).toBool(), true);
        QCOMPARE(f.pause.endsAt(), std::nullopt);
        QCOMPARE(f.changed.count(), 2);
    }

    // A pause without an end lasts until resume; a second pause replaces the
    // end of the first; resume with no pause says nothing.
    void resumeEndsAnyPause()
    {
        Fixture f;
        f.pause.resume();
        QCOMPARE(f.changed.count(), 0);
        QVERIFY(f.pause.pause());
        f.advanceSeconds(CapturePause::maxSeconds * 2);
        QVERIFY(f.pause.isPaused());
        QVERIFY(f.pause.pause(10));
        f.advanceSeconds(5);
        QVERIFY(f.pause.pause(3600));
        f.advanceSeconds(3000);
        QVERIFY(f.pause.isPaused());
        f.pause.resume();
        QVERIFY(!f.pause.isPaused());
        QCOMPARE(f.ended.count(), 1);
        QCOMPARE(f.ended.at(0).at(0).toBool(), false);
        f.advanceSeconds(3600);
        QCOMPARE(f.ended.count(), 1);
    }

    void lengthsOutsideTheBoundsAreRefused_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("taken");
        QTest::newRow("zero") << qint64(0) << false;
        QTest::newRow("negative") << qint64(-5) << false;
        QTest::newRow("one second") << qint64(1) << true;
        QTest::newRow("the longest") << CapturePause::maxSeconds << true;
        QTest::newRow("longer") << CapturePause::maxSeconds + 1 << false;
        QTest::newRow("overflowing") << std::numeric_limits<qint64>::max() << false;
    }
    void lengthsOutsideTheBoundsAreRefused()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, taken);
        Fixture f;
        QCOMPARE(f.pause.pause(seconds), taken);
        QCOMPARE(f.pause.isPaused(), taken);
    }

    // The pause's own timer ends it with the real clock.
    void theTimerEndsAShortPause()
    {
        CapturePause pause;
        QSignalSpy ended(&pause, &CapturePause::ended);
        QVERIFY(pause.pause(1));
        QVERIFY(ended.wait(10000));
        QVERIFY(!pause.isPaused());
    }
};

QTEST_GUILESS_MAIN(CapturePauseTest)
#include "capture_pause_test.moc"
