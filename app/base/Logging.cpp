/*
 * Defines the categories the header declares, each under a dotted rule name; QtInfoMsg enables
 * info messages and above by default, leaving debug messages disabled.
 */
#include "base/Logging.h"

Q_LOGGING_CATEGORY(lcAbout, "quillo.about", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "quillo.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControls, "quillo.controls", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "quillo.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreferences, "quillo.preferences", QtInfoMsg)
Q_LOGGING_CATEGORY(lcShell, "quillo.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "quillo.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "quillo.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "quillo.windows", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTorven, "torven", QtInfoMsg)
