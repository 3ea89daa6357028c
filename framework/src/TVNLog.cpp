/*
 * Sends each message to a replaceable log function, the system log by default, and turns the
 * exception being handled into text. The function pointer is atomic, so it may be swapped while
 * other threads are logging.
 */
#include "TVNLog.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <syslog.h>

namespace torven {

namespace {
std::atomic<LogFunction> logFunction{&writeSystemLog};
} // namespace

void setLogFunction(LogFunction function)
{
    // A null function restores the system log, so log never calls through null.
    logFunction = function ? function : &writeSystemLog;
}

void writeSystemLog(LogLevel level, const QString &message)
{
    static std::mutex mutex;
    const QByteArray text = message.toUtf8();
    std::lock_guard<std::mutex> lock(mutex);
    openlog("torven", LOG_PID, LOG_USER);
    syslog(level == LogLevel::Error ? LOG_ERR : LOG_INFO, "%s", text.constData());
    closelog();
}

namespace detail {

void log(LogLevel level, const QString &message)
{
    try {
        logFunction.load()(level, message);
    } catch (...) {
        // Logging must never throw to the caller.
    }
}

QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace detail
} // namespace torven
