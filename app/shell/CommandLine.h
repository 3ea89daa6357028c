#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the arguments ask for. Read before the program connects to a display or
// to a running Quillo: printing options and mistakes are answered at once,
// subcommands go to the running Quillo, anything else starts the program.
struct CommandLine {
    enum class Action {
        Start,      // the program, with Qt's options (-display :1, -platform xcb)
        Answer,     // print `output` and exit with `status`
        Subcommand, // `subcommand` with its operands, run against the running Quillo
    };
    Action action = Action::Start;
    int status = 0;
    QString output; // on standard output when `status` is 0, else on standard error
    QString subcommand;
    QStringList operands; // digests and rows in lower case, or words
    int limit = 20;       // --limit
    int offset = 0;       // --offset
    bool json = false;
    bool null = false;  // -0, --null: records end with NUL
    bool match = false; // delete --match: the operands are words, as search takes them
    bool yes = false;   // delete --yes, clear --yes: no question first
    QString file;       // add --file: an image file to keep
    QString mimeType;   // add --type: standard input holds a picture of this type

    bool all = false;        // clear --all: pinned copies go too
    qint64 pauseSeconds = 0; // pause DURATION; 0: until resume
    // What sync key does with the account's recovery key.
    enum class KeyAction { None, Show, Enter };
    KeyAction keyAction = KeyAction::None; // --show, --enter
    // What get prints of the copy.
    enum class Part { Content, Type, Path };
    Part part = Part::Content; // --type, --path
};

// The exit statuses of a subcommand.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The most rows a list or search asks for.
constexpr int kMaxLimit = 1000;

CommandLine parseCommandLine(const QStringList& arguments);

// The program's arguments as they were given: each decoded as UTF-8 on its
// own, a byte-order mark at its start kept (Qt's own decoding drops it).
QStringList argumentsAsGiven(int argc, const char* const argv[]);

// The row of `quillo copy ROW` or `quillo get ROW` (1 is the newest copy, as
// list numbers them); nothing for a digest.
std::optional<int> rowNumber(const QString& operand);

// The seconds of a pause's DURATION: whole numbers each followed by a unit,
// s, m, h or d, such as 90s, 15m or 1h30m; nothing for any other text or for a
// total outside 1 second to 30 days.
std::optional<qint64> durationSeconds(const QString& text);

// The usage and the files Quillo uses, as --help prints it.
QString usageText();
