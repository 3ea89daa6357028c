// Internal: Torven's messages go to the system log, never to stdout.
#pragma once

#include <QString>

namespace torven::detail {

enum class LogLevel { Info, Error };

/// Writes one message to syslog(3) with the ident "torven". The ident is set
/// for this one message and reset afterwards (openlog/closelog), so a host
/// that does not use syslog keeps its default ident for its own messages.
void log(LogLevel level, const QString &message);

inline void logError(const QString &message)
{
    log(LogLevel::Error, message);
}
inline void logInfo(const QString &message)
{
    log(LogLevel::Info, message);
}

/// Text of the exception currently being handled (call inside a catch block).
QString currentExceptionText();

} // namespace torven::detail
