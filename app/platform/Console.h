#pragma once

#include "base/Logging.h"

#include <QString>

// Installs the message handler: the program's lines go to standard output as
// they are, one line each; Torven's go to the system log; Qt's own messages go
// where they went before. Torven is told to log through the "torven" area.
void installConsoleLog();

// Stops the process with a message: for start-up failures the program cannot live with.
[[noreturn]] void fatalError(const QString& message);
