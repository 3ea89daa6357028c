#pragma once

#include <QString>

// Progress and failure lines for the terminal, one line each, on standard output.
void say(const QString& line);

// Stops the process with a message: for start-up failures the program cannot live with.
[[noreturn]] void fatalError(const QString& message);
