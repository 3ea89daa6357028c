/*
 * Turns the program's arguments into a CommandLine before anything else runs. parseCommandLine
 * first looks for --version or --help. A known command name in the first argument goes to
 * subcommand; anything else goes to startWithQtOptions, which accepts only Qt's options.
 * subcommand walks the arguments once and takes each option only where the command's Grammar in
 * kCommands allows it. It then checks the combinations and operands in a fixed order, and the
 * first failure becomes the answer. Every mistake comes back as an Answer carrying the usage exit
 * status, with the usage text appended.
 */
#include "shell/CommandLine.h"

#include "core/CapturePause.h"
#include "core/Copy.h"
#include "platform/QuilloBus.h"
#include "windows/CopySearch.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <climits>

namespace {
// A raw string, so its quotes and line breaks print as written; %1 and %2 are placeholders that
// usageText fills in.
const char* const kUsage = R"(Usage: quillo [--version] [--help] [Qt options]
       quillo list [--limit N] [--offset N] [--json|-0]
       quillo search [--limit N] [--offset N] [--json|-0] WORD...
       quillo count
       quillo watch [--json]
       quillo copy DIGEST|ROW
       quillo get [--type|--path] DIGEST|ROW
       quillo add [TEXT]
       quillo add --file PATH
       quillo add --type MIME
       quillo delete DIGEST|ROW...
       quillo delete [--yes] --match WORD...
       quillo clear [--yes] [--all]
       quillo pin DIGEST|ROW...
       quillo unpin DIGEST|ROW...
       quillo pause [DURATION]
       quillo resume
       quillo sync key --show|--enter
       quillo show
       quillo paste-history
       quillo preferences

Quillo keeps everything you copy (texts, images and image files) in a private
local store and puts any earlier copy back on the clipboard.

Without a command, quillo starts; while it runs already, its window comes
forward. The commands talk to the running Quillo over the session bus and never
start it:

  list           the newest copies, newest first: row, digest, kind (text, image
                 or file), date and text or file name
  search WORD... the newest copies that hold every word, in any letter case,
                 by digest (rows are list's alone)
  count          the number of copies kept
  watch          print a line for each copy that Quillo adds, bumps (copied
                 again) or deletes, as it happens, until interrupted: event,
                 digest, kind, time and the start of the text or the file name;
                 waits while Quillo is not running
  copy DIGEST|ROW
                 put the copy with this digest, or in this row of list, back on
                 the clipboard
  get DIGEST|ROW print the copy's whole content as it is kept: a text as it is
                 (no line end added), an image or file's bytes
  add [TEXT]     keep TEXT (standard input without TEXT, or for -) as if it
                 had been copied: the length limit and the filtered keywords
                 apply; prints its digest
  add --file PATH
                 keep the image file as if it had been copied in a file manager
                 (the size limit and the filtered keywords apply to it and its
                 name); prints its digest
  add --type MIME
                 keep the picture on standard input, of this MIME type
                 (image/png, image/jpeg or image/tiff), as if a program had
                 copied it (the size limit applies); prints its digest
  delete DIGEST|ROW...
                 delete the copies with these digests, or in these rows of list
                 (all of them or none)
  delete --match WORD...
                 delete the copies that search finds for the words, after a
                 question on the terminal (answer y) unless --yes is given
  clear          delete every copy, with its files (and from the cloud while
                 sync is on), after a question on the terminal (answer y)
                 unless --yes is given; pinned copies stay unless --all
  pin DIGEST|ROW...
                 pin the copies with these digests, or in these rows of list:
                 limits and clear (without --all) never delete a pinned copy
  unpin DIGEST|ROW...
                 unpin the copies
  pause [DURATION]
                 stop keeping what is copied: nothing is read from the
                 clipboard until resume, or until DURATION has passed (such as
                 90s, 15m, 2h or 1h30m; at most 30d)
  resume         keep what is copied again
  sync key --show
                 print the recovery key of the encrypted cloud account, which
                 another computer joins the account with
  sync key --enter
                 read the account's recovery key from standard input (one
                 line) and keep it in the keyring, so that this computer
                 syncs with the encrypted account; a wrong key is refused
  show           bring up the main window
  paste-history  bring up the paste history at the pointer (for a key binding);
                 fails while a Quillo window is in front
  preferences    bring up the preferences window

list, search, count and get read the store when Quillo is not running; the
other commands then fail.

Options:
  -v, --version  print the version and exit
  -h, --help     print this help and exit
  -n, --limit N  list or search at most N copies (1 to %2, default 20)
      --offset N list or search the copies after the newest N (default 0);
                 list's rows go on from N + 1
      --json     print the copies as a JSON array of objects with the keys row
                 (list only), digest, kind, text (at most 4096 characters),
                 shortened (true when text is cut: get prints all of it),
                 created (seconds since 1970) and date (ISO 8601, local time
                 with its offset from UTC); watch prints one JSON object a
                 line with the keys event (added, bumped or deleted), digest,
                 kind, summary (at most 256 characters), time (seconds since
                 1970) and date
  -0, --null     end each copy's line with a NUL byte instead of a line end
                 (for xargs -0)
      --match    (delete) take the operands as words, as search does
      --yes      (delete --match, clear) delete without asking first
      --all      (clear) delete pinned copies too
      --show     (sync key) print the recovery key
      --enter    (sync key) read the recovery key from standard input
      --file PATH
                 (add) keep this image file
      --type MIME
                 (add) standard input holds a picture of this type
      --type     (get) print the copy's MIME type instead of its content
      --path     (get) print the path of the copy's cached file instead of its
                 content (a text has none)
  Qt's options, such as -display :1 or -platform xcb, are understood when
  quillo starts.

Exit status: 0 done, 1 failed (Quillo is not running, an unknown digest or row,
a text, file or picture that is not kept or cannot be read, a copy's file is
gone, a deletion not confirmed, the paste history cannot come up), 2 a mistake
in the command line.

Files:
  $XDG_DATA_HOME/%1/snapso.settings    settings (JSON)
  $XDG_DATA_HOME/%1/snapso.sqlite      the store of copies
  $XDG_CACHE_HOME/%1/                  cached files, thumbnails and texts
  $XDG_CONFIG_HOME/%1/shortcuts.conf   the global shortcuts
  $XDG_CONFIG_HOME/autostart/%1.desktop   present while Quillo starts at login
)";

// Qt's own options, also written with two dashes, and whether each takes a value.
const QSet<QString> kQtOptionsWithValue = {"platform",        "platformpluginpath", "platformtheme", "plugin",
                                           "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
                                           "display",         "geometry",           "name",          "title",
                                           "style",           "stylesheet"};
// Qt's options that take no value. They are looked up with the whole name after its dashes,
// including any "=…", so "-reverse=1" is not found here and becomes a mistake.
const QSet<QString> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// What each command takes: a number of operands, whether --limit, --offset,
// --json and --null apply, and whether --type and --path do.
struct Grammar {
    // Operand counts are checked after all options are read: the lower bound before the option
    // combinations, the upper bound after them.
    int minOperands = 0;
    int maxOperands = 0;
    // lists admits --json, -0/--null, --limit and --offset; watches admits --json only.
    bool lists = false;
    // gets admits get's --type and --path, which differ from add's --type MIME through adds.
    bool gets = false;
    // deletes admits --match and --yes; clears admits --yes and --all; keys admits --show and
    // --enter.
    bool deletes = false;
    bool watches = false;
    bool adds = false;
    bool clears = false;
    bool keys = false;
};
// The Grammar values are given positionally in field order, so add's seventh value is adds and
// sync's ninth is keys. Only names listed here are subcommands; any other first argument is
// treated as Qt options.
const QHash<QString, Grammar> kCommands = {
    {"list", {0, 0, true}},
    {"search", {1, INT_MAX, true}},
    {"copy", {1, 1, false}},
    {"get", {1, 1, false, true}},
    {"count", {0, 0, false}},
    {"add", {0, 1, false, false, false, false, true}},
    {"delete", {1, INT_MAX, false, false, true}},
    {"show", {0, 0, false}},
    {"paste-history", {0, 0, false}},
    {"preferences", {0, 0, false}},
    {"watch", {0, 0, false, false, false, true}},
    {"clear", {0, 0, false, false, false, false, false, true}},
    {"pin", {1, INT_MAX, false}},
    {"unpin", {1, INT_MAX, false}},
    {"pause", {0, 1, false}},
    {"resume", {0, 0, false}},
    {"sync", {1, 1, false, false, false, false, false, false, true}},
};

// The caller prints `output` and exits with `status`; per the header, status 0 goes to standard
// output and anything else to standard error.
CommandLine answer(int status, const QString& output)
{
    CommandLine line;
    line.action = CommandLine::Action::Answer;
    line.status = status;
    line.output = output;
    return line;
}

CommandLine mistake(const QString& what)
{
    // Every mistake ends with the full usage, after a blank line, under the exit status kExitUsage
    // (2).
    return answer(kExitUsage, "quillo: " + what + "\n\n" + usageText());
}

// Qt's options from `first` on; a mistake for anything else.
CommandLine startWithQtOptions(const QStringList& arguments, qsizetype first)
{
    // This runs only when the first argument is no command, so a bare word such as "lst" is
    // reported as an unknown command rather than ignored.
    for (qsizetype i = first; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        if (!name.startsWith('-')) {
            return mistake("unknown command \"" + name + "\"");
        }
        // Qt's options work with one dash or two, so both are stripped before the name is looked
        // up: "--platform" and "-platform" both become "platform".
        name.remove(0, name.startsWith("--") ? 2 : 1);
        const qsizetype equals = name.indexOf('=');
        const QString bare = equals < 0 ? name : name.left(equals);
        if (kQtOptionsWithValue.contains(bare)) {
            // A value given as "-display=:1" stays in the same argument; "-display :1" consumes
            // the next one. When no next argument exists, the option was the last argument, so
            // arguments.last() names it.
            if (equals < 0 && ++i >= arguments.size()) {
                return mistake("the option \"" + arguments.last() + "\" needs a value");
            }
        } else if (!kQtFlags.contains(name) && !(bare == "qmljsdebugger" && equals >= 0)) {
            return mistake("unknown option \"" + arguments.at(i) + "\"");
        }
    }
    // A default CommandLine has Action::Start, so the program starts with these arguments left for
    // Qt.
    return {};
}

// Whether the argument is an option that takes a number: --NAME N or
// --NAME=N, and where it has a short name -X N or -XN.
bool isNumberOption(const QString& argument, const QString& name, const QString& shortName)
{
    // The short form matches by prefix alone, so "-n5" and "-n" both match here; a prefix followed
    // by no number is refused later by numberValue.
    return argument == name || argument.startsWith(name + "=")
           || (!shortName.isEmpty() && argument.startsWith(shortName));
}

// Whether the argument is an option that takes a value: --NAME VALUE or --NAME=VALUE.
bool isValueOption(const QString& argument, const QString& name)
{
    return argument == name || argument.startsWith(name + "=");
}

// The value of the option at `i`, moving `i` past a separate value; nothing
// when the arguments end first.
std::optional<QString> optionValue(const QStringList& arguments, qsizetype& i)
{
    const QString& argument = arguments.at(i);
    if (argument.contains('=')) {
        // section('=', 1) keeps everything after the first '=', so "--file=a=b" gives "a=b".
        return argument.section('=', 1);
    }
    if (i + 1 < arguments.size()) {
        return arguments.at(++i);
    }
    return std::nullopt;
}

// The number of the option at `i` (moving `i` past a separate value) into
// `number`; false when it is none from `least` to `most`.
bool numberValue(const QStringList& arguments, qsizetype& i, int least, int most, int* number)
{
    const QString& argument = arguments.at(i);
    QString value;
    // Three forms are handled: "--limit=5" takes the text after '=', "-n5" takes the text after
    // the two-character short name, and "--limit 5" or "-n 5" consumes the next argument.
    if (argument.startsWith("--") && argument.contains('=')) {
        value = argument.section('=', 1);
    } else if (!argument.startsWith("--") && argument.size() > 2) {
        value = argument.mid(2);
    } else if (i + 1 < arguments.size()) {
        value = arguments.at(++i);
    }
    // With no value at all, `value` stays empty, toInt fails, and the caller reports the allowed
    // range.
    bool ok = false;
    *number = value.toInt(&ok);
    return ok && *number >= least && *number <= most;
}

CommandLine subcommand(const QStringList& arguments)
{
    CommandLine line;
    line.action = CommandLine::Action::Subcommand;
    line.subcommand = arguments.at(1);
    // kCommands is known to hold the name here, since parseCommandLine checks it first.
    const Grammar grammar = kCommands.value(line.subcommand);
    bool optionsEnd = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A lone "-" is an operand (add reads standard input for it), and after "--" every
        // argument is an operand, even one starting with a dash.
        if (optionsEnd || argument == "-" || !argument.startsWith('-')) {
            line.operands.append(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if ((grammar.lists || grammar.watches) && argument == "--json") {
            line.json = true;
        } else if (grammar.deletes && argument == "--match") {
            line.match = true;
        } else if ((grammar.deletes || grammar.clears) && argument == "--yes") {
            line.yes = true;
        } else if (grammar.clears && argument == "--all") {
            line.all = true;
        } else if (grammar.keys && (argument == "--show" || argument == "--enter")) {
            const auto action = argument == "--show" ? CommandLine::KeyAction::Show : CommandLine::KeyAction::Enter;
            // Repeating the same choice is allowed; only --show together with --enter is refused,
            // in either order.
            if (line.keyAction != CommandLine::KeyAction::None && line.keyAction != action) {
                return mistake("--show and --enter exclude each other");
            }
            line.keyAction = action;
        } else if (grammar.adds && (isValueOption(argument, "--file") || isValueOption(argument, "--type"))) {
            // add's --file and --type take a value, either "=value" or the next argument; a
            // missing or empty value is a mistake, reported under the option's name without its
            // "=…".
            const std::optional<QString> value = optionValue(arguments, i);
            if (!value || value->isEmpty()) {
                return mistake(argument.section('=', 0, 0) + " needs a value");
            }
            (argument.startsWith("--file") ? line.file : line.mimeType) = *value;
        } else if (grammar.gets && (argument == "--type" || argument == "--path")) {
            const CommandLine::Part part = argument == "--type" ? CommandLine::Part::Type : CommandLine::Part::Path;
            // get prints one part only: --type twice is fine, but --type with --path is a mistake.
            if (line.part != CommandLine::Part::Content && line.part != part) {
                return mistake("--type and --path exclude each other");
            }
            line.part = part;
        } else if (grammar.lists && (argument == "-0" || argument == "--null")) {
            line.null = true;
        } else if (grammar.lists && isNumberOption(argument, "--limit", "-n")) {
            if (!numberValue(arguments, i, 1, kMaxLimit, &line.limit)) {
                return mistake(QString("--limit takes a number from 1 to %1").arg(kMaxLimit));
            }
        } else if (grammar.lists && isNumberOption(argument, "--offset", {})) {
            if (!numberValue(arguments, i, 0, INT_MAX, &line.offset)) {
                return mistake("--offset takes a number from 0 on");
            }
        } else {
            // Any option this command's grammar does not admit ends parsing here, including valid
            // options of other commands such as --json for copy.
            return mistake("unknown option \"" + argument + "\" for " + line.subcommand);
        }
    }
    // The remaining checks run in this order, and the first one that fails decides the message;
    // for example "add --file x y" reports the --file message, not the operand count.
    if (line.json && line.null) {
        return mistake("--json and --null exclude each other");
    }
    if (line.operands.size() < grammar.minOperands) {
        return mistake(line.subcommand + " needs an operand");
    }
    // Words are checked for search, and for delete only under --match. Operands with no word that
    // CopySearch::words accepts, such as only blanks, are refused.
    if ((line.subcommand == "search" || line.match) && CopySearch::words(line.operands).isEmpty()) {
        return mistake(line.subcommand + " needs a word that is not blank");
    }
    if (!line.file.isEmpty() && !line.mimeType.isEmpty()) {
        return mistake("--file and --type exclude each other");
    }
    // Beside --file or --type, add takes no operand. The one exception is a lone "-" with --type,
    // which names standard input, where the picture is read from anyway.
    if ((!line.file.isEmpty() || !line.mimeType.isEmpty()) && !line.operands.isEmpty()
        && !(line.operands == QStringList{"-"} && !line.mimeType.isEmpty())) {
        return mistake(line.file.isEmpty() ? "--type takes the picture from standard input"
                                           : "--file takes no text beside it");
    }
    if (!line.mimeType.isEmpty() && !line.mimeType.startsWith("image/")) {
        return mistake("--type takes a picture's MIME type, such as image/png");
    }
    // clear accepts --yes alone, but delete accepts it only with --match, since plain delete by
    // digest or row never asks.
    if (line.yes && grammar.deletes && !line.match) {
        return mistake("--yes goes with --match");
    }
    if (line.operands.size() > grammar.maxOperands) {
        return mistake("too many operands for " + line.subcommand
                       + (line.subcommand == "add" ? " (put the text in quotes)" : ""));
    }
    // sync's grammar demands exactly one operand, and this check requires it to be the word "key".
    if (grammar.keys && line.operands != QStringList{"key"}) {
        return mistake("sync takes key: quillo sync key --show|--enter");
    }
    if (grammar.keys && line.keyAction == CommandLine::KeyAction::None) {
        return mistake("sync key needs --show or --enter");
    }
    if (line.subcommand == "pause" && !line.operands.isEmpty()) {
        // For "pause 1h30m", pauseSeconds becomes 5400; without an operand it stays 0, which the
        // header defines as "until resume".
        const std::optional<qint64> seconds = durationSeconds(line.operands.first());
        if (!seconds) {
            return mistake("\"" + line.operands.first()
                           + "\" is no duration: give numbers with units, such as 90s, 15m, 2h or 1h30m, up to 30d");
        }
        line.pauseSeconds = *seconds;
    }
    if (line.subcommand == "copy" || line.subcommand == "get" || line.subcommand == "pin" || line.subcommand == "unpin"
        || (line.subcommand == "delete" && !line.match)) {
        // Operands are lowered before they are checked, so a digest written in upper case is
        // accepted and stored in lower case, as the header's operands field describes.
        for (QString& operand : line.operands) {
            operand = operand.toLower();
            if (!rowNumber(operand) && !isDigest(operand)) {
                return mistake("\"" + operand
                               + "\" is no digest and no row: a digest is 32 digits and letters a to f, a row a "
                                 "number from 1 on");
            }
        }
    }
    return line;
}
} // namespace

QString usageText()
{
    // The chained arg calls fill %1 with the application id first, then %2 with kMaxLimit, the two
    // placeholders of kUsage.
    return QString::fromUtf8(kUsage).arg(QUILLO_APP_ID).arg(kMaxLimit);
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    // The first argument is the program. The printing options win wherever they
    // stand, but take nothing else beside them than a command's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == "--") {
            break;
        }
        const bool version = argument == "--version" || argument == "-v";
        if (!version && argument != "--help" && argument != "-h") {
            continue;
        }
        QStringList others = arguments.mid(1);
        // `others` begins at the second argument, so the option at index i of `arguments` sits at
        // i - 1 here.
        others.removeAt(i - 1);
        if (!others.isEmpty() && !(others.size() == 1 && kCommands.contains(others.first()))) {
            return mistake("\"" + argument + "\" takes no other arguments");
        }
        return version ? answer(0, QString("Quillo %1\n").arg(QUILLO_VERSION)) : answer(0, usageText());
    }
    if (arguments.size() > 1 && kCommands.contains(arguments.at(1))) {
        return subcommand(arguments);
    }
    return startWithQtOptions(arguments, 1);
}

QStringList argumentsAsGiven(int argc, const char* const argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // A new decoder for each argument, so no decoding state carries from one argument into the
        // next. ConvertInitialBom turns a leading byte-order mark into a character instead of
        // dropping it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        arguments.append(decoder.decode(QByteArrayView(argv[i])));
    }
    return arguments;
}

std::optional<qint64> durationSeconds(const QString& text)
{
    static const QHash<QChar, qint64> unitSeconds = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    // Each part is 1 to 7 digits followed by one lower-case unit; spaces, upper-case units and
    // bare numbers do not match, and those texts are refused.
    static const QRegularExpression part("(\\d{1,7})([smhd])");
    if (text.isEmpty()) {
        return std::nullopt;
    }
    qint64 seconds = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        // The match is anchored at `at`, so the parts must follow each other with nothing between
        // them; "1h x" fails at the space.
        const QRegularExpressionMatch match =
            part.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        // Units may repeat and simply add up: "1h30m" gives 3600 + 1800 = 5400, and "1h1h" gives
        // 7200. Seven digits times 86400 stays far inside qint64.
        seconds += match.captured(1).toLongLong() * unitSeconds.value(match.captured(2).at(0));
        at = match.capturedEnd();
        // The running total is checked after each part, so a text fails as soon as it passes
        // CapturePause::maxSeconds.
        if (seconds > CapturePause::maxSeconds) {
            return std::nullopt;
        }
    }
    // A total of zero, as in "0s" or "0m0s", is refused, since 0 seconds in pauseSeconds means
    // "until resume".
    if (seconds < 1) {
        return std::nullopt;
    }
    return seconds;
}

std::optional<int> rowNumber(const QString& operand)
{
    bool number = false;
    const int row = operand.toInt(&number);
    // An operand that isDigest accepts is never a row, even when toInt could read it as a number;
    // zero and negative numbers are refused too.
    if (!number || row < 1 || isDigest(operand)) {
        return std::nullopt;
    }
    return row;
}
