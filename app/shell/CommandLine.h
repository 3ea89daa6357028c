#pragma once

#include <QStringList>
#include <optional>

class QTextStream;

// The options that only print something: --version and --help (-v, -h). They are
// answered before the program connects to a display or to a running Quillo.
// Answers the exit status when the arguments asked for one of them, else nothing;
// every other argument is left to Qt.
std::optional<int> answerInformationOptions(const QStringList& arguments, QTextStream& out);
