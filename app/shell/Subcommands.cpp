#include "shell/Subcommands.h"

#include "core/CopyStore.h"
#include "core/Settings.h"
#include "core/TextBounds.h"
#include "platform/QuilloBus.h"
#include "shell/QuilloService.h"
#include "store/TaskManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include <unistd.h>

namespace {
// The characters of a text a list shows on its one line.
constexpr qsizetype kShownCharacters = 60;
// Far more than a recovery key has, with its groups' spaces or dashes.
constexpr qint64 kMaxRecoveryKeyCharacters = 200;

// A reason to stop, for standard error.
struct Stop {
    QString message;
};

// What a terminal shows of a text: its start, on one line, without the control
// characters that would move the cursor or change the terminal's state, nor
// those that turn the direction of what follows.
QString oneLine(const QString& text)
{
    QString shown = TextBounds::forLayout(text, kShownCharacters);
    const bool cut = shown.size() < text.size();
    for (QChar& c : shown) {
        const char16_t unit = c.unicode();
        if (unit == '\n' || unit == '\r' || unit == '\t') {
            c = ' ';
        } else if (c.category() == QChar::Other_Control || (unit >= 0x202a && unit <= 0x202e)
                   || (unit >= 0x2066 && unit <= 0x2069)) {
            c = QChar::ReplacementCharacter;
        }
    }
    return cut ? shown + "…" : shown;
}

// A date as ISO 8601 in local time, with its offset from UTC.
QString isoDate(qint64 secondsSince1970)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secondsSince1970);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

// Rows of a list are numbered as `copy ROW` takes them, going on after
// `offset`; a search's matches are named by their digests only, so that no
// number of its own can be mistaken for a row of the list.
void print(const QList<CopyRow>& rows, bool numbered, const CommandLine& line, QTextStream& out)
{
    if (line.json) {
        QJsonArray array;
        for (int i = 0; i < rows.size(); ++i) {
            const CopyRow& row = rows.at(i);
            QJsonObject object{{"digest", row.digest},       {"kind", row.kind},       {"text", row.text},
                               {"shortened", row.shortened}, {"created", row.created}, {"date", isoDate(row.created)}};
            if (numbered) {
                object.insert("row", qint64(line.offset) + i + 1);
            }
            array.append(object);
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Compact) << '\n';
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        const CopyRow& row = rows.at(i);
        if (numbered) {
            out << QString("%1  ").arg(qint64(line.offset) + i + 1, 3);
        }
        out << QString("%1  %2  %3  %4")
                   .arg(row.digest, row.kind.leftJustified(5),
                        QDateTime::fromSecsSinceEpoch(row.created).toString("yyyy-MM-dd HH:mm"), oneLine(row.text))
            << (line.null ? '\0' : '\n');
    }
}

// The store as it is on disk, opened only to read it; none when there is no store yet.
std::unique_ptr<CopyStore> storeOnDisk(QString* path)
{
    *path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + QUILLO_APP_ID + "/"
            + CopyStore::fileName;
    if (!QFileInfo::exists(*path)) {
        return nullptr;
    }
    auto store = std::make_unique<CopyStore>();
    if (const Done opened = store->openReadOnly(*path); !opened) {
        throw Stop{"failed to read " + *path + ": " + opened.failure().message};
    }
    return store;
}

// A page of list's or search's rows over every copy of the store as it is
// on disk, newest first.
QList<CopyRow> storedRows(const QStringList& words, uint offset, uint limit)
{
    QString path;
    const std::unique_ptr<CopyStore> store = storeOnDisk(&path);
    if (!store) {
        return {};
    }
    MatchingPage page(words, offset, limit);
    if (const Done read = page.takeStored(*store, {}, std::numeric_limits<qint64>::max()); !read) {
        throw Stop{"failed to read " + path + ": " + read.failure().message};
    }
    return page.rows();
}

// The copy with a digest, from the store as it is on disk (also one older than those listed).
CopyContent storedCopy(const QString& digest)
{
    QString path;
    const std::unique_ptr<CopyStore> store = storeOnDisk(&path);
    const Outcome<std::optional<Copy>> copy = store ? store->fetchCopy(digest) : std::optional<Copy>();
    if (!copy) {
        throw Stop{"failed to read " + path + ": " + copy.failure().message};
    }
    if (!*copy) {
        throw Stop{"no copy has the digest " + digest};
    }
    return QuilloService::contentOf(**copy);
}

// The number of copies in the store as it is on disk.
qint64 storedCount()
{
    QString path;
    const std::unique_ptr<CopyStore> store = storeOnDisk(&path);
    const Outcome<qint64> count = store ? store->countAll() : qint64(0);
    if (!count) {
        throw Stop{"failed to read " + path + ": " + count.failure().message};
    }
    return *count;
}

QString noSuchRow(int row)
{
    return QString("there is no row %1: list has fewer copies").arg(row);
}

// Writes all of `bytes` to the device, or stops with the reason.
void writeAll(QIODevice& device, QByteArrayView bytes)
{
    if (device.write(bytes.data(), bytes.size()) != bytes.size()) {
        throw Stop{"failed to write standard output: " + device.errorString()};
    }
}

// Prints what get asks for of a copy: its content byte for byte, its MIME type
// or its cached file's path.
void printContent(const CopyContent& copy, CommandLine::Part part, QTextStream& out)
{
    const bool text = copy.path.isEmpty();
    if (!text && !QFileInfo(copy.path).isFile()) {
        throw Stop{"the " + copy.kind + "'s cached file " + copy.path + " is gone"};
    }
    switch (part) {
    case CommandLine::Part::Type:
        out << (text ? QString("text/plain;charset=utf-8") : QMimeDatabase().mimeTypeForFile(copy.path).name()) << '\n';
        return;
    case CommandLine::Part::Path:
        if (text) {
            throw Stop{"a text has no cached file: get without --path prints it"};
        }
        out << copy.path << '\n';
        return;
    case CommandLine::Part::Content:
        break;
    }
    out.flush();
    QIODevice& device = *out.device();
    if (text) {
        writeAll(device, copy.text);
    } else {
        QFile file(copy.path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Stop{"failed to read " + copy.path + ": " + file.errorString()};
        }
        char buffer[65536];
        qint64 count = 0;
        while ((count = file.read(buffer, sizeof(buffer))) > 0) {
            writeAll(device, QByteArrayView(buffer, count));
        }
        if (count < 0) {
            throw Stop{"failed to read " + copy.path + ": " + file.errorString()};
        }
    }
    if (auto* file = qobject_cast<QFileDevice*>(&device); file && !file->flush()) {
        throw Stop{"failed to write standard output: " + file->errorString()};
    }
}

// The bytes on standard input; stops with `tooLong` past `most` of them.
QByteArray standardInputBytes(qsizetype most, const QString& tooLong)
{
    QByteArray data;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw Stop{"failed to read standard input: " + QString::fromLocal8Bit(strerror(errno))};
        }
        if (count == 0) {
            return data;
        }
        if (data.size() + count > most) {
            throw Stop{tooLong};
        }
        data.append(buffer, count);
    }
}

// Standard input as a text, up to the longest text Quillo may keep.
QString standardInput()
{
    const QByteArray data = standardInputBytes(TextBounds::maxUtf8Bytes(TaskManager::maxWordLimit),
                                               "the text on standard input is longer than any text Quillo keeps");
    // A byte-order mark is decoded, to be seen (see add).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(data);
    if (decoder.hasError() || text.contains(QChar::Null)) {
        throw Stop{"standard input holds no text: it is not UTF-8, or holds NUL bytes"};
    }
    return text;
}

class Runner {
public:
    Runner(const CommandLine& line, QTextStream& out, QTextStream& err) : line_(line), out_(out), err_(err) {}

    void run()
    {
        const QString& name = line_.subcommand;
        const bool running = bus_.isRunning();
        if (name == "list" || name == "search") {
            const QStringList words = name == "search" ? line_.operands : QStringList();
            const uint offset = uint(line_.offset);
            const uint limit = uint(line_.limit);
            print(running ? QuilloBusClient::rows(name == "list" ? call("ListPage", {offset, limit})
                                                                 : call("SearchPage", {words, offset, limit}))
                          : storedRows(words, offset, limit),
                  name == "list", line_, out_);
            return;
        }
        if (name == "watch") {
            watch();
            return;
        }
        if (name == "count") {
            out_ << (running ? call("Count").arguments().value(0).toLongLong() : storedCount()) << '\n';
            return;
        }
        if (name == "get") {
            printContent(running ? QuilloBusClient::content(call("Get", {digestOf(line_.operands.first())}))
                                 : storedContent(line_.operands.first()),
                         line_.part, out_);
            return;
        }
        if (!running) {
            throw Stop{"Quillo is not running"};
        }
        if (name == "copy") {
            call("Copy", {digestOf(line_.operands.first())});
        } else if (name == "add" && !line_.file.isEmpty()) {
            addFile();
        } else if (name == "add" && !line_.mimeType.isEmpty()) {
            const QByteArray data =
                standardInputBytes(Settings::maxSizeLimit * 1048576, "the picture on standard input is larger than "
                                                                     "any size limit Quillo has");
            if (data.isEmpty()) {
                throw Stop{"standard input is empty: it holds no picture"};
            }
            out_ << call("AddImage", {data, line_.mimeType}, "the picture on standard input")
                        .arguments()
                        .value(0)
                        .toString()
                 << '\n';
        } else if (name == "add") {
            const bool fromInput = line_.operands.isEmpty() || line_.operands.first() == "-";
            const QString text = fromInput ? standardInput() : line_.operands.first();
            // Qt's bus code drops a byte-order mark at the start of a string, so
            // the text Quillo got would not be the one given.
            if (text.startsWith(QChar::ByteOrderMark)) {
                throw Stop{"the text starts with a byte-order mark (U+FEFF), which the session bus cannot carry "
                           "to Quillo: remove it first"};
            }
            const QDBusMessage reply = call("Add", {text});
            out_ << reply.arguments().value(0).toString() << '\n';
        } else if (name == "delete") {
            remove();
        } else if (name == "clear") {
            clear();
        } else if (name == "pin" || name == "unpin") {
            QStringList digests;
            for (const QString& operand : line_.operands) {
                digests.append(digestOf(operand));
            }
            call(name == "pin" ? "Pin" : "Unpin", {digests});
        } else if (name == "pause") {
            call("Pause", {uint(line_.pauseSeconds)});
        } else if (name == "resume") {
            call("Resume");
        } else if (name == "sync" && line_.keyAction == CommandLine::KeyAction::Show) {
            out_ << call("RecoveryKey").arguments().value(0).toString() << '\n';
        } else if (name == "sync") {
            enterRecoveryKey();
        } else if (name == "show") {
            if (!call("ShowMainWindow").arguments().value(0).toBool()) {
                throw Stop{"Quillo runs from the tray only and shows no main window"};
            }
        } else if (name == "paste-history") {
            call("ShowPasteHistory");
        } else if (name == "preferences") {
            call("ShowPreferences");
        }
    }

private:
    // The reply; stops with the error, said of `subject` where one is given.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {}, const QString& subject = {})
    {
        const QDBusMessage reply = bus_.call(method, arguments);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw Stop{subject.isEmpty() ? reply.errorMessage() : subject + ": " + reply.errorMessage()};
        }
        return reply;
    }

    // Keeps the image file of --file: Quillo reads it, so it must be one this
    // user's programs can read, named by its absolute path.
    void addFile()
    {
        const QString path = QFileInfo(line_.file).absoluteFilePath();
        QFile file(path);
        if (QFileInfo(path).isDir()) {
            throw Stop{line_.file + ": is a folder, not an image file"};
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw Stop{"failed to read " + line_.file + ": " + file.errorString()};
        }
        out_ << call("AddFile", {path}, line_.file).arguments().value(0).toString() << '\n';
    }

    // The digest of a DIGEST|ROW operand: a row is one of list's.
    QString digestOf(const QString& operand)
    {
        const std::optional<int> row = rowNumber(operand);
        if (!row) {
            return operand;
        }
        const QList<CopyRow> rows = QuilloBusClient::rows(call("ListPage", {uint(*row - 1), 1u}));
        if (rows.isEmpty()) {
            throw Stop{noSuchRow(*row)};
        }
        return rows.first().digest;
    }

    // The copy of a DIGEST|ROW operand, from the store on disk.
    static CopyContent storedContent(const QString& operand)
    {
        const std::optional<int> row = rowNumber(operand);
        if (!row) {
            return storedCopy(operand);
        }
        const QList<CopyRow> rows = storedRows({}, uint(*row - 1), 1);
        if (rows.isEmpty()) {
            throw Stop{noSuchRow(*row)};
        }
        return storedCopy(rows.first().digest);
    }

    // Deletes the copies of the operands in one call: digests and rows, or
    // with --match what search finds, after a question unless --yes.
    void remove()
    {
        QStringList digests;
        if (!line_.match) {
            for (const QString& operand : line_.operands) {
                digests.append(digestOf(operand));
            }
        } else {
            digests = matchingDigests();
            if (digests.isEmpty()) {
                err_ << "quillo: no copy holds every word; nothing deleted\n";
                return;
            }
            if (!line_.yes && !confirmed(digests.size())) {
                throw Stop{"nothing deleted"};
            }
        }
        call("Delete", {digests});
    }

    // Deletes every copy (pinned ones too with --all), after a question unless --yes.
    void clear()
    {
        if (!line_.yes) {
            const qint64 count = call("Count").arguments().value(0).toLongLong();
            if (count == 0) {
                err_ << "quillo: Quillo keeps no copy; nothing deleted\n";
                return;
            }
            err_ << (count == 1 ? QString("Delete the copy Quillo keeps, with its files")
                                : QString("Delete all %1 copies Quillo keeps, with their files").arg(count))
                 << " (and from the cloud while sync is on)? [y/N] ";
            if (!confirmed()) {
                throw Stop{"nothing deleted"};
            }
        }
        call("Clear", {line_.all});
    }

    // Reads the recovery key, one line, from standard input (asking for it on
    // a terminal) and hands it to Quillo, which keeps it only when it is the
    // account's.
    void enterRecoveryKey()
    {
        if (isatty(STDIN_FILENO)) {
            err_ << "Recovery key: ";
            err_.flush();
        }
        const QString key = QTextStream(stdin).readLine(kMaxRecoveryKeyCharacters).trimmed();
        if (key.isEmpty()) {
            throw Stop{"no recovery key on standard input"};
        }
        call("EnterRecoveryKey", {key});
        err_ << "quillo: the recovery key is the account's: this computer syncs with it\n";
    }

    // The digests of every copy that holds all the words, page by page.
    QStringList matchingDigests()
    {
        QStringList digests;
        for (uint offset = 0;; offset += QuilloService::maxRows) {
            const QList<CopyRow> rows =
                QuilloBusClient::rows(call("SearchPage", {line_.operands, offset, QuilloService::maxRows}));
            for (const CopyRow& row : rows) {
                digests.append(row.digest);
            }
            if (uint(rows.size()) < QuilloService::maxRows) {
                return digests;
            }
        }
    }

    // Prints a line for each copy that the running Quillo adds, bumps or
    // deletes, as it happens, until the process is ended; waits through a
    // restart of Quillo.
    void watch()
    {
        QuilloBusFeed feed;
        QString problem;
        if (!feed.start(&problem)) {
            throw Stop{problem};
        }
        QObject::connect(&feed, &QuilloBusFeed::copyEvent, &feed,
                         [this](const QString& event, const QString& digest, const QString& kind,
                                const QString& summary) { printEvent(event, digest, kind, summary); });
        QObject::connect(&feed, &QuilloBusFeed::runningChanged, &feed, [this](bool running) {
            err_ << (running ? "quillo: Quillo runs; watching its copies\n"
                             : "quillo: Quillo ended; waiting for it to start again\n");
            err_.flush();
        });
        // Asked after listening began: what happens from now on is printed.
        err_ << (feed.isRunning() ? "quillo: watching Quillo's copies\n"
                                  : "quillo: Quillo is not running; waiting for it to start\n");
        err_.flush();
        if (QCoreApplication::exec() != 0) {
            throw Stop{"failed to write standard output"};
        }
    }

    void printEvent(const QString& event, const QString& digest, const QString& kind, const QString& summary)
    {
        const QDateTime now = QDateTime::currentDateTime();
        if (line_.json) {
            const QJsonObject object{{"event", event},
                                     {"digest", digest},
                                     {"kind", kind},
                                     {"summary", summary},
                                     {"time", now.toSecsSinceEpoch()},
                                     {"date", isoDate(now.toSecsSinceEpoch())}};
            out_ << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
        } else {
            out_ << QString("%1  %2  %3  %4  %5\n")
                        .arg(event.leftJustified(7), digest, kind.leftJustified(5), now.toString("yyyy-MM-dd HH:mm:ss"),
                             oneLine(summary));
        }
        out_.flush();
        if (out_.status() != QTextStream::Ok) {
            QCoreApplication::exit(kExitFailed);
        }
    }

    // Asks on standard error; yes when the line read from standard input says so.
    bool confirmed(qsizetype count)
    {
        err_ << QString("Delete the %1 %2 that %3 every word? [y/N] ")
                    .arg(count)
                    .arg(count == 1 ? "copy" : "copies", count == 1 ? "holds" : "hold");
        return confirmed();
    }
    // Yes when the line read from standard input says so, after a question.
    bool confirmed()
    {
        err_.flush();
        const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
        return answer == "y" || answer == "yes";
    }

    const CommandLine& line_;
    QTextStream& out_;
    QTextStream& err_;
    QuilloBusClient bus_;
};
} // namespace

int runSubcommand(const CommandLine& line, QTextStream& out, QTextStream& err)
{
    try {
        Runner(line, out, err).run();
    } catch (const Stop& stop) {
        err << "quillo: " << stop.message << '\n';
        return kExitFailed;
    }
    return 0;
}
