#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

// Whether the clipboard watcher may read the clipboard: while capture is
// paused it reads nothing. A pause lasts until resume(), or until its end time;
// it is a state of this run only. Main thread.
class CapturePause : public QObject {
    Q_OBJECT
public:
    // Milliseconds since 1970; tests give a clock they move themselves.
    using Clock = std::function<qint64()>;

    // The longest pause with an end time: 30 days.
    static constexpr qint64 maxSeconds = 30 * 24 * 3600;

    explicit CapturePause(Clock clock = {}, QObject* parent = nullptr);

    // Pauses for `seconds`, or until resume() without them; a pause that runs
    // gets the new end. False, changing nothing, for a length outside 1 second
    // to maxSeconds.
    bool pause(std::optional<qint64> seconds = std::nullopt);
    // Ends the pause now; nothing happens when none runs.
    void resume();
    // Also false once the end time has passed, before the end is announced.
    bool isPaused() const;
    // When the pause ends (milliseconds since 1970); nothing while none runs or
    // it lasts until resume().
    std::optional<qint64> endsAt() const;
    // How long the pause lasts, to finish a sentence: "until 14:35", "until
    // Tue 14:35" beyond today, or "until resumed".
    QString untilText() const;
    // Ends a pause whose end time has come. Its timer calls this; so may a
    // test that moved its clock.
    void endIfDue();

signals:
    // A pause began, got a new end, or ended.
    void changed();
    // The pause ended: at its end time (`timeUp`) or by resume().
    void ended(bool timeUp);

private:
    void scheduleEnd();
    void end(bool timeUp);

    Clock clock_;
    bool paused_ = false;
    std::optional<qint64> endsAt_;
    QTimer endTimer_;
};
