// Internal: where Torven's messages go (see torven::setLogFunction).
#pragma once

#include "torven/TVNLog.h"

#include <QString>

namespace torven::detail {

/// Hands one message to the log function; never throws.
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
