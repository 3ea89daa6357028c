#include "shell/CommandLine.h"

#include <QTextStream>

namespace {
const char* const kHelp = R"(Usage: quillo [--version] [--help] [Qt options]

Quillo keeps everything you copy (texts, images and image files) in a private
local store and puts any earlier copy back on the clipboard.

Starting quillo while it runs brings its window forward.

Options:
  -v, --version   print the version and exit
  -h, --help      print this help and exit
  Qt's options, such as -display :1 or -platform xcb, are understood too.

Files:
  $XDG_DATA_HOME/%1/snapso.settings    settings (JSON)
  $XDG_DATA_HOME/%1/snapso.sqlite      the store of copies
  $XDG_CACHE_HOME/%1/                  cached files, thumbnails and texts
  $XDG_CONFIG_HOME/%1/shortcuts.conf   the two global shortcuts
  $XDG_CONFIG_HOME/autostart/%1.desktop   present while Quillo starts at login
)";
} // namespace

std::optional<int> answerInformationOptions(const QStringList& arguments, QTextStream& out)
{
    // The first argument is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == "--version" || argument == "-v") {
            out << "Quillo " << QUILLO_VERSION << '\n';
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            out << QString::fromUtf8(kHelp).arg(QUILLO_APP_ID);
            return 0;
        }
    }
    return std::nullopt;
}
