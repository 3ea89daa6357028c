// Torven: where the library's messages go.
#pragma once

#include <QString>

#ifndef TORVEN_EXPORT
#define TORVEN_EXPORT __attribute__((visibility("default")))
#endif

namespace torven {

enum class LogLevel { Info, Error };
using LogFunction = void (*)(LogLevel level, const QString &message);

/// Where Torven's messages go from now on, from any thread. A null function
/// restores the default, `writeSystemLog`.
TORVEN_EXPORT void setLogFunction(LogFunction function);

/// Writes one message to syslog(3) with the ident "torven". The ident is set
/// for this one message and reset afterwards (openlog/closelog), so a host
/// that does not use syslog keeps its default ident for its own messages.
TORVEN_EXPORT void writeSystemLog(LogLevel level, const QString &message);

} // namespace torven
