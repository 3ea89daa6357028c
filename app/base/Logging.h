#pragma once

#include <QLoggingCategory>

// The areas of the program's console lines. A line goes out through qCDebug,
// qCInfo or qCWarning in its area; debug lines (the chatter of every clipboard
// change) are off unless QT_LOGGING_RULES turns them on, and any area can be
// silenced the same way ("quillo.sync=false").
Q_DECLARE_LOGGING_CATEGORY(lcAbout)
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcControls)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcPreferences)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcWindows)
// Torven's messages, which go on to the system log.
Q_DECLARE_LOGGING_CATEGORY(lcTorven)
