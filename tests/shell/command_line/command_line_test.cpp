/*
 * Drives parseCommandLine with argument lists and checks the CommandLine it returns. It checks the
 * action taken, the exit status, the subcommand and its operands, and option fields such as limit,
 * offset, json, null, part, yes, match, all, pauseSeconds and keyAction. The program name is put
 * first in each list, the way argv holds it. Wrong use gives Action::Answer with status 2
 * (kExitUsage), an error line first, then the usage text. Asking for help or the version gives
 * status 0. It also checks argumentsAsGiven, which turns raw argv bytes into strings, and
 * durationSeconds, which reads texts such as "1h30m" as seconds.
 */
#include "shell/CommandLine.h"

#include <QTest>

// These declarations let the enums go into QTest data columns and come out through QFETCH.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(CommandLine::Part)
Q_DECLARE_METATYPE(CommandLine::KeyAction)

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    // Each slot ending in _data fills a table, and the slot of the same name without the suffix
    // runs once for each row.
    void readsArguments_data();
    void readsArguments();
    void mistakesShowTheUsage();
    void mistakesSayWhatIsWrong_data();
    void mistakesSayWhatIsWrong();
    void argumentsKeepAByteOrderMark();
    void pagingOptionsAreRead();
    void deleteByMatchTakesYes();
    void getTakesWhatToPrint_data();
    void getTakesWhatToPrint();
    void controlCommandsTakeTheirOptions_data();
    void controlCommandsTakeTheirOptions();
    void durationsAreRead_data();
    void durationsAreRead();
    void syncKeyTakesShowOrEnter_data();
    void syncKeyTakesShowOrEnter();
};

void CommandLineTest::readsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("subcommand");
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("json");

    using A = CommandLine::Action;
    const QString digest = "0123456789abcdef0123456789abcdef";
    // A row names only what differs from the defaults: no subcommand or operands, a limit of 20
    // and no JSON. The test checks these four columns only for Subcommand rows.
    const auto row = [&](const char* name, QStringList arguments, A action, int status, QString subcommand = {},
                         QStringList operands = {}, int limit = 20, bool json = false) {
        QTest::newRow(name) << arguments << action << status << subcommand << operands << limit << json;
    };
    // With no arguments the program starts normally, and so it does with Qt's own options, in
    // either dash form or with "=".
    row("nothing starts", {}, A::Start, 0);
    row("Qt options start", {"-display", ":1", "--platform", "xcb", "-style=fusion", "-reverse"}, A::Start, 0);
    // A Qt option missing its value is a usage mistake.
    row("a Qt option without its value", {"-display"}, A::Answer, 2);
    row("unknown option", {"--frobnicate"}, A::Answer, 2);
    row("unknown command", {"frobnicate"}, A::Answer, 2);
    // Once Qt options appear, a word after them is not read as a command.
    row("a command after Qt options is not one", {"-platform", "xcb", "list"}, A::Answer, 2);
    // --version and -h answer with status 0 even after a command, but any other argument beside
    // them is a mistake.
    row("--version anywhere", {"list", "--version"}, A::Answer, 0);
    row("-h", {"-h"}, A::Answer, 0);
    row("--version with an operand", {"--version", "extra"}, A::Answer, 2);
    row("--help with a command's operand", {"copy", "1", "--help"}, A::Answer, 2);
    row("list", {"list"}, A::Subcommand, 0, "list");
    row("list --limit --json", {"list", "--limit", "5", "--json"}, A::Subcommand, 0, "list", {}, 5, true);
    // When several limits are given the last one counts: 7 and then 1000 give 1000.
    row("list -n and --limit=", {"list", "-n", "7", "--limit=1000"}, A::Subcommand, 0, "list", {}, 1000);
    row("list -n5", {"list", "-n5"}, A::Subcommand, 0, "list", {}, 5);
    row("list -nx", {"list", "-nx"}, A::Answer, 2);
    row("list --limitx", {"list", "--limitx", "5"}, A::Answer, 2);
    // The limit must lie between 1 and 1000, so 0 and 1001 are rejected while 1000 passes; a limit
    // option glued to other letters is rejected.
    row("list --limit 0", {"list", "--limit", "0"}, A::Answer, 2);
    row("list --limit 1001", {"list", "--limit", "1001"}, A::Answer, 2);
    row("list --limit without a number", {"list", "--limit"}, A::Answer, 2);
    // Offsets also take the last value, here 5, and leave the limit at its default of 20; a
    // negative or non-numeric offset is rejected.
    row("list --offset --offset=", {"list", "--offset", "1000", "--offset=5"}, A::Subcommand, 0, "list", {}, 20);
    row("list --offset -1", {"list", "--offset", "-1"}, A::Answer, 2);
    row("list --offset x", {"list", "--offset=x"}, A::Answer, 2);
    row("list --offsetx", {"list", "--offsetx", "5"}, A::Answer, 2);
    // -0 and --null mean the same. They cannot be combined with --json and are taken only by
    // commands that page through rows.
    row("list -0 --null", {"list", "-0", "--null"}, A::Subcommand, 0, "list");
    row("list --json -0", {"list", "--json", "-0"}, A::Answer, 2);
    row("copy --offset", {"copy", "1", "--offset", "1"}, A::Answer, 2);
    row("get -0", {"get", "1", "-0"}, A::Answer, 2);
    row("list takes no operand", {"list", "word"}, A::Answer, 2);
    // Search words are kept as given, spaces included.
    row("search words", {"search", "a", "B c", "--json"}, A::Subcommand, 0, "search", {"a", "B c"}, 20, true);
    row("search needs a word", {"search"}, A::Answer, 2);
    // A search fails only when every word is blank; an empty word next to a real one is kept.
    row("search of an empty word", {"search", ""}, A::Answer, 2);
    row("search of blanks", {"search", " ", "\t"}, A::Answer, 2);
    row("search of a word beside an empty one", {"search", "", "a"}, A::Subcommand, 0, "search", {"", "a"});
    // "--" ends the options, so "-word" is kept as an operand.
    row("search -- -word", {"search", "--", "-word"}, A::Subcommand, 0, "search", {"-word"});
    // A digest is taken in either case and stored in lower case.
    row("copy a digest in any case", {"copy", digest.toUpper()}, A::Subcommand, 0, "copy", {digest});
    row("copy a row", {"copy", "3"}, A::Subcommand, 0, "copy", {"3"});
    // Rows count from 1, with no cap at one page, as 1500 shows.
    row("copy row 0", {"copy", "0"}, A::Answer, 2);
    row("copy a row past a page", {"copy", "1500"}, A::Subcommand, 0, "copy", {"1500"});
    row("copy a word", {"copy", "xyz"}, A::Answer, 2);
    // A digest must be exactly 32 characters from 0 to 9 and a to f. A wrong letter or a digit
    // from another script makes it neither a digest nor a row.
    row("copy a short digest", {"copy", digest.left(31) + "g"}, A::Answer, 2);
    row("copy a digest with another script's digit", {"copy", digest.left(31) + QChar(0x0663)}, A::Answer, 2);
    row("copy two", {"copy", "1", "2"}, A::Answer, 2);
    row("copy --json", {"copy", "1", "--json"}, A::Answer, 2);
    row("count", {"count"}, A::Subcommand, 0, "count");
    row("count takes nothing", {"count", "1"}, A::Answer, 2);
    row("get a row", {"get", "2"}, A::Subcommand, 0, "get", {"2"});
    row("get a digest in any case", {"get", digest.toUpper()}, A::Subcommand, 0, "get", {digest});
    row("get a word", {"get", "xyz"}, A::Answer, 2);
    row("get nothing", {"get"}, A::Answer, 2);
    row("get two", {"get", "1", "2"}, A::Answer, 2);
    row("get --json", {"get", "1", "--json"}, A::Answer, 2);
    row("get --type --path", {"get", "1", "--type", "--path"}, A::Answer, 2);
    row("list --type", {"list", "--type"}, A::Answer, 2);
    // add takes one text, or nothing to read from input, or --file with a path, but never a path
    // and a text together.
    row("add text", {"add", "some text"}, A::Subcommand, 0, "add", {"some text"});
    row("add from input", {"add"}, A::Subcommand, 0, "add");
    row("add two texts", {"add", "a", "b"}, A::Answer, 2);
    row("add --file", {"add", "--file", "a b.png"}, A::Subcommand, 0, "add");
    row("add --file=", {"add", "--file=x.png"}, A::Subcommand, 0, "add");
    row("add --file without a path", {"add", "--file"}, A::Answer, 2);
    row("add --file and a text", {"add", "--file", "x.png", "text"}, A::Answer, 2);
    // --type is taken only for non-text types; "-" with it is kept as an operand, while a text
    // operand with it is rejected, and so is a combination with --file.
    row("add --type", {"add", "--type", "image/png"}, A::Subcommand, 0, "add");
    row("add --type from -", {"add", "--type=image/tiff", "-"}, A::Subcommand, 0, "add", {"-"});
    row("add --type and a text", {"add", "--type", "image/png", "text"}, A::Answer, 2);
    row("add --type of a text type", {"add", "--type", "text/plain"}, A::Answer, 2);
    row("add --file and --type", {"add", "--file", "x.png", "--type", "image/png"}, A::Answer, 2);
    row("list --file", {"list", "--file", "x.png"}, A::Answer, 2);
    // delete mixes rows and digests, and a digest may appear more than once.
    row("delete digests", {"delete", digest, digest}, A::Subcommand, 0, "delete", {digest, digest});
    row("delete rows and a digest", {"delete", "1", "1200", digest}, A::Subcommand, 0, "delete", {"1", "1200", digest});
    row("delete a word", {"delete", "lunch"}, A::Answer, 2);
    // With --match the operands are words, kept in their case; --yes is taken only together with
    // --match.
    row("delete --match words", {"delete", "--match", "Lunch", "ADA"}, A::Subcommand, 0, "delete", {"Lunch", "ADA"});
    row("delete --match of blanks", {"delete", "--match", " "}, A::Answer, 2);
    row("delete --match nothing", {"delete", "--match"}, A::Answer, 2);
    row("delete --yes without --match", {"delete", "--yes", digest}, A::Answer, 2);
    row("list --yes", {"list", "--yes"}, A::Answer, 2);
    row("delete nothing", {"delete"}, A::Answer, 2);
    // These commands take no operands; watch takes --json but no paging option.
    row("show", {"show"}, A::Subcommand, 0, "show");
    row("paste-history", {"paste-history"}, A::Subcommand, 0, "paste-history");
    row("preferences", {"preferences"}, A::Subcommand, 0, "preferences");
    row("show takes nothing", {"show", "now"}, A::Answer, 2);
    row("watch", {"watch"}, A::Subcommand, 0, "watch");
    row("watch --json", {"watch", "--json"}, A::Subcommand, 0, "watch", {}, 20, true);
    row("watch -0", {"watch", "-0"}, A::Answer, 2);
    row("watch --limit", {"watch", "--limit", "5"}, A::Answer, 2);
    row("watch takes nothing", {"watch", "new"}, A::Answer, 2);
}

void CommandLineTest::readsArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(int, status);
    // parseCommandLine expects the program name first, as argv holds it.
    arguments.prepend("quillo");
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.action, action);
    QCOMPARE(line.status, status);
    if (action == CommandLine::Action::Subcommand) {
        QTEST(line.subcommand, "subcommand");
        QTEST(line.operands, "operands");
        QTEST(line.limit, "limit");
        QTEST(line.json, "json");
    }
}

void CommandLineTest::mistakesShowTheUsage()
{
    // The first line names the mistake and is followed by the usage text; --help prints that usage
    // text exactly.
    const CommandLine mistake = parseCommandLine({"quillo", "frobnicate"});
    QVERIFY(mistake.output.startsWith("quillo: unknown command \"frobnicate\"\n"));
    QVERIFY(mistake.output.contains("Usage: quillo"));
    QCOMPARE(parseCommandLine({"quillo", "--help"}).output, usageText());
}

void CommandLineTest::mistakesSayWhatIsWrong_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // copy and delete give the same message for an operand that is neither a digest nor a row.
    QTest::newRow("copy of a word") << QStringList{"copy", "xyz"}
                                    << "quillo: \"xyz\" is no digest and no row: a digest is 32 digits and letters a "
                                       "to f, a row a number from 1 on";
    QTest::newRow("delete of a word") << QStringList{"delete", "xyz"}
                                      << "quillo: \"xyz\" is no digest and no row: a digest is 32 digits and "
                                         "letters a to f, a row a number from 1 on";
    QTest::newRow("delete --match of blanks")
        << QStringList{"delete", "--match", ""} << "quillo: delete needs a word that is not blank";
    QTest::newRow("empty search") << QStringList{"search", ""} << "quillo: search needs a word that is not blank";
    QTest::newRow("--version extra") << QStringList{"--version", "extra"}
                                     << "quillo: \"--version\" takes no other arguments";
}

void CommandLineTest::mistakesSayWhatIsWrong()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    arguments.prepend("quillo");
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.status, kExitUsage);
    // Only the first line is compared, since the usage text follows it.
    QCOMPARE(line.output.section('\n', 0, 0), message);
}

void CommandLineTest::argumentsKeepAByteOrderMark()
{
    // Raw UTF-8 bytes as main receives them. The first text starts with a byte order mark, and the
    // check shows that it is kept as a character and not dropped.
    const char* const argv[] = {"quillo", "add",
                                "\xef\xbb\xbf"
                                "text",
                                "caf\xc3\xa9"};
    QCOMPARE(argumentsAsGiven(4, argv),
             (QStringList{"quillo", "add", QChar(QChar::ByteOrderMark) + QString("text"), QString::fromUtf8("café")}));
}

void CommandLineTest::getTakesWhatToPrint_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<CommandLine::Part>("part");

    QTest::newRow("content") << QStringList{} << CommandLine::Part::Content;
    QTest::newRow("--type") << QStringList{"--type"} << CommandLine::Part::Type;
    QTest::newRow("--path") << QStringList{"--path"} << CommandLine::Part::Path;
    // Giving --path twice still prints the path.
    QTest::newRow("--path twice") << QStringList{"--path", "--path"} << CommandLine::Part::Path;
}

void CommandLineTest::getTakesWhatToPrint()
{
    QFETCH(QStringList, options);
    // The options come before the row, showing that they are read in any position.
    const CommandLine line = parseCommandLine(QStringList{"quillo", "get"} + options + QStringList{"1"});
    QCOMPARE(line.action, CommandLine::Action::Subcommand);
    QTEST(line.part, "part");
}

void CommandLineTest::pagingOptionsAreRead()
{
    // Paging options in both spellings may come before the search word: --offset=1200, -0, and -n
    // with its value as a separate argument.
    const CommandLine line = parseCommandLine({"quillo", "search", "--offset=1200", "-0", "-n", "3", "word"});
    QCOMPARE(line.action, CommandLine::Action::Subcommand);
    QCOMPARE(line.offset, 1200);
    QCOMPARE(line.limit, 3);
    QVERIFY(line.null);
    QCOMPARE(parseCommandLine({"quillo", "list", "--offset", "7"}).offset, 7);
}

void CommandLineTest::deleteByMatchTakesYes()
{
    // Without --yes a match delete is left to ask first.
    const CommandLine asking = parseCommandLine({"quillo", "delete", "--match", "a"});
    QVERIFY(asking.match);
    QVERIFY(!asking.yes);
    // --yes and --match may come after the operand; the operand is still the only one.
    const CommandLine sure = parseCommandLine({"quillo", "delete", "a", "--yes", "--match"});
    QVERIFY(sure.match && sure.yes);
    QCOMPARE(sure.operands, QStringList{"a"});
}

void CommandLineTest::controlCommandsTakeTheirOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("all");
    QTest::addColumn<qint64>("pauseSeconds");

    // clear takes --all and --yes but no operands or --match; --all is refused elsewhere.
    QTest::newRow("clear asks") << QStringList{"clear"} << true << false << false << qint64(0);
    QTest::newRow("clear --yes --all") << QStringList{"clear", "--all", "--yes"} << true << true << true << qint64(0);
    QTest::newRow("clear of a digest") << QStringList{"clear", "1"} << false << false << false << qint64(0);
    QTest::newRow("clear --match") << QStringList{"clear", "--match", "a"} << false << false << false << qint64(0);
    QTest::newRow("delete --all") << QStringList{"delete", "1", "--all"} << false << false << false << qint64(0);
    // pauseSeconds is 0 when pause has no duration; a duration such as 1h30m gives 3600 + 1800 =
    // 5400 seconds.
    QTest::newRow("pause until resumed") << QStringList{"pause"} << true << false << false << qint64(0);
    QTest::newRow("pause 1h30m") << QStringList{"pause", "1h30m"} << true << false << false << qint64(5400);
    QTest::newRow("pause of no duration") << QStringList{"pause", "soon"} << false << false << false << qint64(0);
    QTest::newRow("pause twice") << QStringList{"pause", "1m", "2m"} << false << false << false << qint64(0);
    QTest::newRow("pause --yes") << QStringList{"pause", "--yes"} << false << false << false << qint64(0);
    QTest::newRow("resume") << QStringList{"resume"} << true << false << false << qint64(0);
    QTest::newRow("resume takes nothing") << QStringList{"resume", "1m"} << false << false << false << qint64(0);
    // pin and unpin take rows and digests under the same rules as copy, so row 0 and a word are
    // rejected.
    QTest::newRow("pin of rows and a digest")
        << QStringList{"pin", "1", "3", QString(32, 'a')} << true << false << false << qint64(0);
    QTest::newRow("pin of nothing") << QStringList{"pin"} << false << false << false << qint64(0);
    QTest::newRow("pin of no digest") << QStringList{"pin", "xyz"} << false << false << false << qint64(0);
    QTest::newRow("pin --all") << QStringList{"pin", "1", "--all"} << false << false << false << qint64(0);
    QTest::newRow("unpin of a row") << QStringList{"unpin", "2"} << true << false << false << qint64(0);
    QTest::newRow("unpin of row 0") << QStringList{"unpin", "0"} << false << false << false << qint64(0);
}

void CommandLineTest::controlCommandsTakeTheirOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, taken);
    const CommandLine line = parseCommandLine(QStringList{"quillo"} + arguments);
    // A row either gives a Subcommand or fails with the usage status; the option fields are
    // checked only in the first case.
    QCOMPARE(line.action == CommandLine::Action::Subcommand, taken);
    if (taken) {
        QTEST(line.yes, "yes");
        QTEST(line.all, "all");
        QTEST(line.pauseSeconds, "pauseSeconds");
    } else {
        QCOMPARE(line.status, kExitUsage);
    }
}

void CommandLineTest::syncKeyTakesShowOrEnter_data()
{
    using Key = CommandLine::KeyAction;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<Key>("action");

    // sync key needs exactly one of --show or --enter, in any position, and only the word "key"
    // after sync.
    QTest::newRow("--show") << QStringList{"sync", "key", "--show"} << true << Key::Show;
    QTest::newRow("--enter first") << QStringList{"sync", "--enter", "key"} << true << Key::Enter;
    QTest::newRow("neither") << QStringList{"sync", "key"} << false << Key::None;
    QTest::newRow("both") << QStringList{"sync", "key", "--show", "--enter"} << false << Key::None;
    QTest::newRow("no key") << QStringList{"sync", "--show"} << false << Key::None;
    QTest::newRow("something else") << QStringList{"sync", "password", "--show"} << false << Key::None;
    // The key itself is never an operand: it would stay in the shell's history.
    QTest::newRow("a key as operand") << QStringList{"sync", "key", "--enter", "ABCDEF"} << false << Key::None;
    // --show belongs to sync alone.
    QTest::newRow("--show elsewhere") << QStringList{"list", "--show"} << false << Key::None;
}

void CommandLineTest::syncKeyTakesShowOrEnter()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, taken);
    const CommandLine line = parseCommandLine(QStringList{"quillo"} + arguments);
    QCOMPARE(line.action == CommandLine::Action::Subcommand, taken);
    if (taken) {
        QTEST(line.keyAction, "action");
    } else {
        QCOMPARE(line.status, kExitUsage);
    }
}

void CommandLineTest::durationsAreRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("seconds");
    const std::optional<qint64> none;
    // Units are lower-case d, h, m and s; for example, 1d2h3m4s gives 86400 + 7200 + 180 + 4 =
    // 93784.
    QTest::newRow("seconds") << "90s" << std::optional<qint64>(90);
    QTest::newRow("every unit") << "1d2h3m4s" << std::optional<qint64>(93784);
    // A repeated unit adds up: 10m5m gives 600 + 300 = 900.
    QTest::newRow("a unit twice") << "10m5m" << std::optional<qint64>(900);
    // Thirty days, 2592000 seconds, is the most allowed, so one second more is rejected.
    QTest::newRow("the longest") << "30d" << std::optional<qint64>(30 * 86400);
    QTest::newRow("a second too long") << "30d1s" << none;
    // Totals past the limit stay rejected however large each part is and however many parts there
    // are.
    QTest::newRow("a huge number") << "9999999d" << none;
    QTest::newRow("many parts past the longest") << QString("9999999d").repeated(1000) << none;
    // Zero, a bare number or unit, upper case, spaces, signs, fractions and digits from another
    // script are all rejected.
    QTest::newRow("zero") << "0m" << none;
    QTest::newRow("no unit") << "15" << none;
    QTest::newRow("a unit alone") << "m" << none;
    QTest::newRow("upper case") << "15M" << none;
    QTest::newRow("a space") << "1h 30m" << none;
    QTest::newRow("a sign") << "-5m" << none;
    QTest::newRow("a fraction") << "1.5h" << none;
    QTest::newRow("another script's digits") << QString(QChar(0x0663)) + "m" << none;
    QTest::newRow("empty") << "" << none;
}

void CommandLineTest::durationsAreRead()
{
    QFETCH(QString, text);
    // A rejected text gives an empty optional, which compares equal to the column's none.
    QTEST(durationSeconds(text), "seconds");
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
