#include "core/CapturePause.h"

#include <QDateTime>

#include <algorithm>

namespace {
// The timer looks again at least this often, so that a long pause needs no
// interval beyond what a timer takes, and a clock that jumped (after a
// suspend) is noticed.
constexpr qint64 kLongestWaitMsecs = 60 * 1000;
} // namespace

CapturePause::CapturePause(Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    endTimer_.setSingleShot(true);
    connect(&endTimer_, &QTimer::timeout, this, &CapturePause::endIfDue);
}

bool CapturePause::pause(std::optional<qint64> seconds)
{
    if (seconds && (*seconds < 1 || *seconds > maxSeconds)) {
        return false;
    }
    paused_ = true;
    endsAt_ = seconds ? std::optional<qint64>(clock_() + *seconds * 1000) : std::nullopt;
    scheduleEnd();
    emit changed();
    return true;
}

void CapturePause::resume()
{
    if (paused_) {
        end(false);
    }
}

bool CapturePause::isPaused() const
{
    return paused_ && (!endsAt_ || clock_() < *endsAt_);
}

std::optional<qint64> CapturePause::endsAt() const
{
    return paused_ ? endsAt_ : std::nullopt;
}

QString CapturePause::untilText() const
{
    const std::optional<qint64> end = endsAt();
    if (!end) {
        return tr("until resumed");
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(*end);
    const bool today = at.date() == QDateTime::fromMSecsSinceEpoch(clock_()).date();
    return tr("until %1").arg(at.toString(today ? "HH:mm" : "ddd d MMM HH:mm"));
}

void CapturePause::endIfDue()
{
    if (!paused_ || !endsAt_) {
        return;
    }
    if (clock_() >= *endsAt_) {
        end(true);
    } else {
        scheduleEnd();
    }
}

void CapturePause::scheduleEnd()
{
    if (!endsAt_) {
        endTimer_.stop();
        return;
    }
    endTimer_.start(int(std::clamp<qint64>(*endsAt_ - clock_(), 0, kLongestWaitMsecs)));
}

void CapturePause::end(bool timeUp)
{
    paused_ = false;
    endsAt_.reset();
    endTimer_.stop();
    emit changed();
    emit ended(timeUp);
}
