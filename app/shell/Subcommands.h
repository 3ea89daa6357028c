#pragma once

#include "shell/CommandLine.h"

class QTextStream;

// Runs a subcommand against the running Quillo over the session bus; list,
// search, count and get read the store (only reading it) when none runs. Needs a
// QCoreApplication, never a display. Answers the exit status.
int runSubcommand(const CommandLine& line, QTextStream& out, QTextStream& err);
