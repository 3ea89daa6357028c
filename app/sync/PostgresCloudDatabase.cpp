#include "sync/PostgresCloudDatabase.h"

#include "base/Files.h"
#include "base/Logging.h"
#include "sync/PgConnection.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <torven/TVNCore.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int maxConnections = 4;
// Page sizes when the caller names none: records with files are fetched a few
// at a time, names and small fields many at a time.
constexpr int pageWithFiles = 100;
constexpr int pageWithoutFiles = 5000;
constexpr int maxPage = 10000;
// Names per statement when fetching or deleting by name.
constexpr int namesPerStatement = 1000;
// Files are read at most this many bytes at a time, so that a large one never
// sits whole in memory.
constexpr int assetSliceBytes = 4 * 1024 * 1024;
constexpr int maxListenBackoffMs = 60000;
constexpr const char* recordTypeCopy = "Copy";
constexpr const char* sortableField = "created";

CloudError invalidArguments(const QString& description)
{
    return pg::makeError(CloudErrorCode::InvalidArguments, description);
}

// A PostgreSQL text[] literal.
QByteArray textArray(const QStringList& items)
{
    QByteArray literal = "{";
    for (const QString& item : items) {
        if (literal.size() > 1) {
            literal += ',';
        }
        literal += '"';
        for (const char c : item.toUtf8()) {
            if (c == '"' || c == '\\') {
                literal += '\\';
            }
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

QByteArray quotedLiteral(PGconn* connection, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    char* quoted = PQescapeLiteral(connection, utf8.constData(), size_t(utf8.size()));
    const QByteArray result(quoted ? quoted : "NULL");
    PQfreemem(quoted);
    return result;
}

QByteArray fieldsJson(const CloudRecord& record)
{
    QJsonObject object;
    for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it) {
        if (const auto* number = std::get_if<qint64>(&*it)) {
            object.insert(it.key(), *number);
        } else if (const auto* text = std::get_if<QString>(&*it)) {
            object.insert(it.key(), *text);
        }
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QMap<QString, CloudValue> fieldsFromJson(const char* json)
{
    QMap<QString, CloudValue> fields;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(json)).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QVariant value = it.value().toVariant();
        if (value.typeId() == QMetaType::LongLong) {
            fields.insert(it.key(), value.toLongLong());
        } else if (value.typeId() == QMetaType::QString) {
            fields.insert(it.key(), value.toString());
        }
    }
    return fields;
}

// A downloaded file, removed when the last copy of its asset is gone.
constexpr const char* assetFilePrefix = "quillo-asset-";

// A new file for a downloaded asset, removed unless it is kept; none when it
// cannot be made.
std::unique_ptr<QTemporaryFile> newAssetFile(const QString& folder)
{
    if (folder.isEmpty()) {
        return nullptr;
    }
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(assetFilePrefix + QString("XXXXXX")));
    return file->open() ? std::move(file) : nullptr;
}

bool writeAll(QFile& file, const char* data, qint64 size)
{
    return file.write(data, size) == size;
}

// The asset of a completely written file; none when it cannot be finished.
std::optional<CloudAsset> keepAsset(QTemporaryFile& file)
{
    if (!file.flush()) {
        return std::nullopt;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    file.setAutoRemove(false);
    CloudAsset asset;
    asset.filePath = file.fileName();
    asset.movable = true;
    asset.keepAlive = std::shared_ptr<const void>(new QString(asset.filePath), [](const void* path) {
        const auto* name = static_cast<const QString*>(path);
        QFile::remove(*name);
        delete name;
    });
    return asset;
}

// A cursor's position: the last record of the page, by the order of the query.
QByteArray encodePosition(qint64 created, const QString& name)
{
    QByteArray position;
    QDataStream out(&position, QIODevice::WriteOnly);
    out << quint8(1) << created << name;
    return position;
}

bool decodePosition(const QByteArray& position, qint64* created, QString* name)
{
    QDataStream in(position);
    quint8 version = 0;
    in >> version >> *created >> *name;
    return in.status() == QDataStream::Ok && version == 1 && !name->isEmpty();
}

// How records are selected and filled in: every field, or only the desired
// keys, each as its JSON type and its text (no JSON to parse for a digest).
struct Selection {
    QByteArray columns; // record_type, record_name, created, then fields or the type and text of each key
    bool allFields = true;
    QStringList keys;
};

Selection selectionFor(PGconn* connection, const std::optional<QStringList>& desiredKeys)
{
    Selection selection;
    selection.columns = "record_type, record_name, created";
    if (!desiredKeys) {
        selection.columns += ", fields";
        return selection;
    }
    selection.allFields = false;
    selection.keys = *desiredKeys;
    for (const QString& name : *desiredKeys) {
        const QByteArray key = quotedLiteral(connection, name);
        selection.columns += ", jsonb_typeof(fields -> " + key + "), fields ->> " + key;
    }
    return selection;
}

QList<CloudRecord> readRecords(const PGresult* result, const Selection& selection)
{
    QList<CloudRecord> records;
    records.reserve(PQntuples(result));
    for (int row = 0; row < PQntuples(result); ++row) {
        CloudRecord record;
        record.recordType = QString::fromUtf8(PQgetvalue(result, row, 0));
        record.recordName = QString::fromUtf8(PQgetvalue(result, row, 1));
        if (selection.allFields) {
            record.fields = fieldsFromJson(PQgetvalue(result, row, 3));
        }
        for (int i = 0; i < selection.keys.size(); ++i) {
            const QByteArray type(PQgetvalue(result, row, 3 + 2 * i));
            const char* text = PQgetvalue(result, row, 4 + 2 * i);
            bool integral = false;
            const qint64 number = QByteArray(text).toLongLong(&integral);
            if (type == "string") {
                record.fields.insert(selection.keys[i], QString::fromUtf8(text));
            } else if (type == "number" && integral) {
                record.fields.insert(selection.keys[i], number);
            }
        }
        records.append(record);
    }
    return records;
}

} // namespace

struct PostgresCloudDatabase::Private {
    PostgresCloudDatabase* q = nullptr;
    QByteArray conninfo;
    QByteArray environmentPassword; // PGPASSWORD, taken out of the environment
    QString description;
    QString downloadFolder = QDir::tempPath();
    std::atomic<qint64> assetSizeLimit{-1}; // none below 0

    std::mutex mutex;
    std::condition_variable connectionFreed;
    // The connections no call holds, the most recently used last.
    struct Idle {
        pg::Connection connection;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Idle> idle;
    // How long a connection may stay idle before it is closed, and the timer
    // that closes it; both of the database's thread.
    std::chrono::milliseconds idleLifetime{30000};
    QTimer* idleCloser = nullptr;
    int openConnections = 0;
    // Server processes of this database's own connections, whose
    // notifications are its own saves.
    std::set<int> ownBackends;
    // The role of the last connection; none before the first, or after one
    // that found no account configured.
    std::optional<std::optional<QString>> lastRole;
    QByteArray channel;
    QString lastReach;

    std::thread listener; // runs while watching
    std::mutex watchingMutex;
    CloudCancelFlag stopping;
    int wake[2] = {-1, -1};
    std::atomic<bool> listening{false};
    // Set when a request's connection works while the listener waits out a
    // pause: the server is back, so the listener tries again at once.
    std::atomic<bool> serverBack{false};

    // A connection lent to one call; it goes back to the pool when the call ends.
    class Lease {
    public:
        Lease(Private* owner, pg::Connection connection) : owner(owner), connection(std::move(connection)) {}
        Lease(Lease&& other) noexcept
            : owner(std::exchange(other.owner, nullptr)), connection(std::move(other.connection))
        {
        }
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (owner) {
                owner->giveBack(std::move(connection));
            }
        }
        PGconn* get() const { return connection.get(); }

    private:
        Private* owner;
        pg::Connection connection;
    };

    struct Acquired {
        std::optional<Lease> lease;
        CloudAccountStatus status = CloudAccountStatus::CouldNotDetermine;
        std::optional<CloudError> error;
    };

    // Notes which role a new connection logged in as (none: no account), and
    // tells when it differs from the one before.
    void noteRole(const std::optional<QString>& role)
    {
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            changed = lastRole && *lastRole != role;
            if (changed) {
                channel.clear();
            }
            lastRole = role;
        }
        if (changed) {
            emit q->accountChanged();
        }
    }

    pg::Opened openConnection(const CloudCancelFlag& cancel)
    {
        pg::Opened opened = pg::open(conninfo, cancel, environmentPassword);
        if (opened.connection) {
            const QString role = QString::fromUtf8(PQuser(opened.connection.get()));
            noteRole(role);
            if (!listening && !serverBack.exchange(true)) {
                wakeListener();
            }
            logReach("cloud database " + description + ": signed in as " + role);
        } else if (opened.error && opened.error->code != CloudErrorCode::OperationCancelled) {
            // Only a missing configuration is no account: a refused sign-in
            // (a new password not yet in ~/.pgpass) leaves the role as it was,
            // so that its next sign-in is no account change.
            const bool refused = opened.configured && opened.status == CloudAccountStatus::NoAccount;
            if (!opened.configured) {
                noteRole(std::nullopt);
            }
            const bool news = logReach((opened.configured ? "ERROR: cloud database " : "cloud database ") + description
                                       + ": " + opened.error->description);
            if (refused && news) {
                emit q->signInRefused(opened.error->description);
            }
        }
        return opened;
    }

    // Writes a line to the log when the database's reach changes (signed in,
    // not configured, a failure), not at every connection; says whether it did.
    bool logReach(const QString& line)
    {
        {
            std::lock_guard lock(mutex);
            if (line == lastReach) {
                return false;
            }
            lastReach = line;
        }
        qCInfo(lcSync).noquote() << line;
        return true;
    }

    Acquired acquire(const CloudCancelFlag& cancel)
    {
        Acquired acquired;
        std::unique_lock lock(mutex);
        for (;;) {
            if (cancel.cancelled) {
                acquired.error = pg::cancelledError();
                return acquired;
            }
            if (!idle.empty()) {
                pg::Connection connection = std::move(idle.back().connection);
                idle.pop_back();
                // A connection the server closed while it was idle (a restart)
                // has said so on its socket: it is dropped, not lent.
                if (!PQconsumeInput(connection.get()) || PQstatus(connection.get()) != CONNECTION_OK) {
                    ownBackends.erase(PQbackendPID(connection.get()));
                    --openConnections;
                    continue;
                }
                acquired.lease.emplace(this, std::move(connection));
                acquired.status = CloudAccountStatus::Available;
                return acquired;
            }
            if (openConnections < maxConnections) {
                break;
            }
            connectionFreed.wait_for(lock, std::chrono::milliseconds(100));
        }
        ++openConnections;
        lock.unlock();
        pg::Opened opened = openConnection(cancel);
        lock.lock();
        acquired.status = opened.status;
        acquired.error = opened.error;
        if (!opened.connection) {
            --openConnections;
            connectionFreed.notify_one();
            return acquired;
        }
        ownBackends.insert(PQbackendPID(opened.connection.get()));
        acquired.lease.emplace(this, std::move(opened.connection));
        return acquired;
    }

    // A connection for one read, or the page's error.
    std::optional<Lease> leaseFor(const CloudCancelFlag& cancel, CloudQueryPage* page)
    {
        Acquired acquired = acquire(cancel);
        page->error = acquired.error;
        return std::move(acquired.lease);
    }

    void giveBack(pg::Connection connection)
    {
        std::lock_guard lock(mutex);
        if (connection && PQstatus(connection.get()) == CONNECTION_OK
            && PQtransactionStatus(connection.get()) == PQTRANS_IDLE) {
            idle.push_back({std::move(connection), std::chrono::steady_clock::now()});
        } else {
            if (connection) {
                ownBackends.erase(PQbackendPID(connection.get()));
            }
            --openConnections;
        }
        connectionFreed.notify_one();
    }

    // Closes the idle connections, so the next call reads the settings anew.
    void closeIdle() { closeIdleSince(std::chrono::steady_clock::time_point::max()); }

    // Closes the connections idle since before `cutoff`, outside the lock.
    void closeIdleSince(std::chrono::steady_clock::time_point cutoff)
    {
        std::vector<Idle> closing;
        {
            std::lock_guard lock(mutex);
            // The oldest come first: they are the ones that have waited longest.
            const auto kept =
                std::find_if(idle.begin(), idle.end(), [&](const Idle& entry) { return entry.since >= cutoff; });
            closing.assign(std::make_move_iterator(idle.begin()), std::make_move_iterator(kept));
            idle.erase(idle.begin(), kept);
            for (const Idle& entry : closing) {
                ownBackends.erase(PQbackendPID(entry.connection.get()));
            }
            openConnections -= int(closing.size());
        }
        connectionFreed.notify_all();
    }

    // The account's notification channel; made on first use.
    std::optional<CloudError> channelOf(PGconn* connection, const CloudCancelFlag& cancel, QByteArray* name)
    {
        {
            std::lock_guard lock(mutex);
            if (!channel.isEmpty()) {
                *name = channel;
                return std::nullopt;
            }
        }
        pg::Result result;
        if (auto error = pg::exec(connection, "SELECT quillo.channel_token()", {}, cancel, &result)) {
            return error;
        }
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0)) {
            return pg::errorFor("42501", "the account's notification channel cannot be read");
        }
        *name = "quillo_" + QByteArray(PQgetvalue(result.get(), 0, 0));
        std::lock_guard lock(mutex);
        channel = *name;
        return std::nullopt;
    }

    CloudError assetWriteError() const
    {
        return pg::makeError(CloudErrorCode::InternalError,
                             "a downloaded file could not be written to " + downloadFolder);
    }

    // Fills in the files of `records` that the selection asks for, one row at
    // a time. A file larger than the asset size limit is left on the server;
    // one larger than a slice is read a slice at a time after the others.
    std::optional<CloudError> attachAssets(PGconn* connection, QList<CloudRecord>& records, const Selection& selection,
                                           const CloudCancelFlag& cancel)
    {
        if (records.isEmpty() || (!selection.allFields && selection.keys.isEmpty())) {
            return std::nullopt;
        }
        QHash<QString, qsizetype> indexOfName;
        QStringList names;
        for (qsizetype i = 0; i < records.size(); ++i) {
            indexOfName.insert(records[i].recordName, i);
            names.append(records[i].recordName);
        }
        // The sizes are known without reading the files.
        QByteArray sql = "SELECT record_name, field, octet_length(data), CASE WHEN octet_length(data) <= "
                         + QByteArray::number(assetSliceBytes)
                         + " THEN data END FROM quillo.assets "
                           "WHERE account = session_user AND record_name = ANY($1::text[])";
        QList<pg::Param> params{{textArray(names)}};
        if (!selection.allFields) {
            sql += " AND field = ANY($2::text[])";
            params.append({textArray(selection.keys)});
        }
        const qint64 limit = assetSizeLimit;
        struct Large {
            QString name;
            QString field;
            qint64 size;
        };
        QList<Large> large;
        const auto attach = [&](const QString& name, const QString& field, const CloudAsset& asset) {
            records[indexOfName.value(name)].fields.insert(field, asset);
        };
        std::optional<CloudError> error = pg::exec(
            connection, sql, params, cancel, nullptr, true, [&](const PGresult* row) -> std::optional<CloudError> {
                const QString name = QString::fromUtf8(PQgetvalue(row, 0, 0), PQgetlength(row, 0, 0));
                const QString field = QString::fromUtf8(PQgetvalue(row, 0, 1), PQgetlength(row, 0, 1));
                const qint64 size = qFromBigEndian<qint32>(PQgetvalue(row, 0, 2));
                if (limit >= 0 && size > limit) {
                    attach(name, field, CloudAsset{QString(), {}, size});
                    return std::nullopt;
                }
                if (PQgetisnull(row, 0, 3)) {
                    large.append({name, field, size});
                    return std::nullopt;
                }
                const std::unique_ptr<QTemporaryFile> file = newAssetFile(downloadFolder);
                const std::optional<CloudAsset> asset =
                    file && writeAll(*file, PQgetvalue(row, 0, 3), PQgetlength(row, 0, 3)) ? keepAsset(*file)
                                                                                           : std::nullopt;
                if (!asset) {
                    return assetWriteError();
                }
                attach(name, field, *asset);
                return std::nullopt;
            });
        for (qsizetype i = 0; i < large.size() && !error; ++i) {
            std::optional<CloudAsset> asset;
            error = downloadInSlices(connection, large[i].name, large[i].field, large[i].size, cancel, &asset);
            if (asset) {
                attach(large[i].name, large[i].field, *asset);
            }
        }
        return error;
    }

    // Reads one file a slice at a time into a new file of the download folder.
    // A file gone from the server meanwhile gives no asset and no error.
    std::optional<CloudError> downloadInSlices(PGconn* connection, const QString& name, const QString& field,
                                               qint64 size, const CloudCancelFlag& cancel,
                                               std::optional<CloudAsset>* asset)
    {
        const std::unique_ptr<QTemporaryFile> file = newAssetFile(downloadFolder);
        if (!file) {
            return assetWriteError();
        }
        for (qint64 offset = 0; offset < size; offset += assetSliceBytes) {
            pg::Result slice;
            // substring() counts from 1.
            if (auto error = pg::exec(connection,
                                      "SELECT substring(data FROM $3::integer FOR $4::integer) FROM quillo.assets "
                                      "WHERE account = session_user AND record_name = $1 AND field = $2",
                                      {{name.toUtf8()},
                                       {field.toUtf8()},
                                       {QByteArray::number(offset + 1)},
                                       {QByteArray::number(assetSliceBytes)}},
                                      cancel, &slice, true)) {
                return error;
            }
            if (PQntuples(slice.get()) == 0) {
                return std::nullopt;
            }
            const int length = PQgetlength(slice.get(), 0, 0);
            if (!writeAll(*file, PQgetvalue(slice.get(), 0, 0), length)) {
                return assetWriteError();
            }
            // A file replaced by a shorter one ends early; its digest tells.
            if (length < assetSliceBytes) {
                break;
            }
        }
        *asset = keepAsset(*file);
        return *asset ? std::nullopt : std::optional(assetWriteError());
    }

    // Whether the account's "Copy" record of this name was planted: its text,
    // or its file, is not what the name says. Copies never change once made,
    // but a genuine upload replaces a planted one.
    static std::optional<CloudError> isPlanted(PGconn* connection, const QString& name, const CloudCancelFlag& cancel,
                                               bool* planted)
    {
        pg::Result result;
        std::optional<CloudError> error = pg::exec(
            connection,
            "SELECT CASE WHEN r.fields ->> 'img' = '1' THEN (SELECT md5(a.data) FROM quillo.assets a "
            "WHERE a.record_name = r.record_name AND a.field = 'r_img') ELSE md5(r.fields ->> 'content') END "
            "IS DISTINCT FROM r.record_name FROM quillo.records r WHERE r.record_name = $1 AND r.record_type = 'Copy'",
            {{name.toUtf8()}}, cancel, &result);
        *planted = !error && PQntuples(result.get()) == 1 && *PQgetvalue(result.get(), 0, 0) == 't';
        return error;
    }

    std::optional<CloudError> saveRecord(PGconn* connection, const CloudRecord& record, const CloudCancelFlag& cancel,
                                         QString* savedName, bool* inserted)
    {
        // The server names an unnamed record, leaves a copy whose name exists as
        // it is (no row comes back) and drops the files of a record it replaces.
        pg::Result result;
        const auto save = [&] {
            return pg::exec(
                connection, "SELECT saved_name, inserted FROM quillo.save_record(NULLIF($1, ''), $2, $3::jsonb)",
                {{record.recordName.toUtf8()}, {record.recordType.toUtf8()}, {fieldsJson(record)}}, cancel, &result);
        };
        std::optional<CloudError> error = save();
        // A genuine copy replaces one planted under its digest. The file of a copy
        // the server holds is read only then, and a slice at a time: uploading
        // again what was just downloaded costs no memory.
        if (!error && PQntuples(result.get()) == 0 && record.recordType == recordTypeCopy) {
            bool planted = false;
            error = isPlanted(connection, record.recordName, cancel, &planted);
            if (!error && planted && isGenuineCopy(record)) {
                error = pg::exec(connection, "SELECT quillo.delete_records(array[$1])", {{record.recordName.toUtf8()}},
                                 cancel);
                error = error ? error : save();
            }
        }
        if (error) {
            return error;
        }
        *inserted = false;
        if (PQntuples(result.get()) == 0) {
            *savedName = record.recordName;
            return std::nullopt;
        }
        *savedName = QString::fromUtf8(PQgetvalue(result.get(), 0, 0));
        *inserted = *PQgetvalue(result.get(), 0, 1) == 't';
        for (auto it = record.fields.constBegin(); it != record.fields.constEnd() && !error; ++it) {
            if (const auto* asset = std::get_if<CloudAsset>(&*it)) {
                QFile file(asset->filePath);
                if (!file.open(QIODevice::ReadOnly)) {
                    return invalidArguments("the file of the field \"" + it.key() + "\" cannot be read");
                }
                error = pg::exec(connection, "SELECT quillo.save_asset($1, $2, $3)",
                                 {{savedName->toUtf8()}, {it.key().toUtf8()}, {file.readAll(), true}}, cancel);
            }
        }
        return error;
    }

    // Whether a "Copy" record's text, or its file, is what its name says.
    static bool isGenuineCopy(const CloudRecord& record)
    {
        if (record.integer("img") != 1) {
            return TVNCore::md5FromString(record.string("content").value_or(QString())) == record.recordName;
        }
        const std::optional<CloudAsset> file = record.asset("r_img");
        QFile input(file ? file->filePath : QString());
        QCryptographicHash digest(QCryptographicHash::Md5);
        return input.open(QIODevice::ReadOnly) && digest.addData(&input)
               && digest.result().toHex() == record.recordName.toLatin1();
    }

    // Tells the account's other connections about new copies when the
    // transaction commits. The server sends the names in one notification,
    // or asks the listeners for a full fetch when they are too many.
    std::optional<CloudError> announce(PGconn* connection, const QStringList& names, const CloudCancelFlag& cancel)
    {
        return pg::exec(connection, "SELECT quillo.announce($1::text[])", {{textArray(names)}}, cancel);
    }

    void startListening()
    {
        stopping.cancelled = false;
        drainWakeUps();
        listener = std::thread([this] { listen(); });
    }

    void stopListening()
    {
        if (!listener.joinable()) {
            return;
        }
        stopping.cancelled = true;
        wakeListener();
        listener.join();
    }

    void wakeListener()
    {
        if (wake[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const auto written = write(wake[1], &byte, 1);
        }
    }

    void drainWakeUps()
    {
        char byte = 0;
        while (wake[0] >= 0 && read(wake[0], &byte, 1) > 0) {
        }
    }

    bool waitForStop(int milliseconds)
    {
        pollfd fd{wake[0], POLLIN, 0};
        poll(&fd, 1, milliseconds);
        drainWakeUps();
        return stopping.cancelled;
    }

    // Keeps one connection subscribed to the account's channel, re-opening it
    // with growing pauses when it is lost.
    void listen()
    {
        int backoffMs = 1000;
        bool wasListening = false;
        while (!stopping.cancelled) {
            pg::Opened opened = openConnection(stopping);
            QByteArray channelName;
            if (opened.connection && !channelOf(opened.connection.get(), stopping, &channelName)) {
                char* identifier =
                    PQescapeIdentifier(opened.connection.get(), channelName.constData(), size_t(channelName.size()));
                const QByteArray statement = "LISTEN " + QByteArray(identifier ? identifier : "");
                PQfreemem(identifier);
                if (!pg::exec(opened.connection.get(), statement, {}, stopping)) {
                    listening = true;
                    backoffMs = 1000;
                    if (wasListening) {
                        emit q->recordsMissed();
                    }
                    wasListening = true;
                    receive(opened.connection.get());
                    listening = false;
                }
            }
            opened.connection.reset();
            serverBack = false;
            if (waitForStop(backoffMs)) {
                break;
            }
            backoffMs = serverBack.exchange(false) ? 1000 : std::min(backoffMs * 2, maxListenBackoffMs);
        }
    }

    // Hands on notifications until the connection drops or the database closes.
    void receive(PGconn* connection)
    {
        while (!stopping.cancelled) {
            pollfd fds[2] = {{PQsocket(connection), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Sleeps until the server or the closing database says something
            // (checking now and then should the wake-up pipe be missing).
            if (poll(fds, 2, wake[0] >= 0 ? -1 : 1000) < 0 && errno != EINTR) {
                return;
            }
            // A wake-up meant for a pause that is over.
            if (fds[1].revents & POLLIN) {
                drainWakeUps();
            }
            if (!PQconsumeInput(connection)) {
                return;
            }
            while (PGnotify* notification = PQnotifies(connection)) {
                const int sender = notification->be_pid;
                const QJsonArray names = QJsonDocument::fromJson(notification->extra).array();
                PQfreemem(notification);
                bool own = false;
                {
                    std::lock_guard lock(mutex);
                    own = ownBackends.count(sender) > 0;
                }
                QStringList recordNames;
                for (const QJsonValue& name : names) {
                    if (name.isString()) {
                        recordNames.append(name.toString());
                    }
                }
                if (own) {
                    continue;
                }
                // No names: more new records than one notification holds.
                if (recordNames.isEmpty()) {
                    emit q->recordsMissed();
                } else {
                    emit q->recordsAdded(recordNames);
                }
            }
        }
    }
};

PostgresCloudDatabase::PostgresCloudDatabase(const QByteArray& conninfo, const QString& description, QObject* parent)
    : CloudDatabase(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->conninfo = conninfo;
    d->description = description;
    // The pool shrinks back once a burst of requests is over.
    auto* closer = new QTimer(this);
    closer->callOnTimeout(this, [this] { d->closeIdleSince(std::chrono::steady_clock::now() - d->idleLifetime); });
    closer->start(d->idleLifetime / 2);
    d->idleCloser = closer;
    // Non-blocking, so that a restart can empty it.
    if (pipe2(d->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        d->wake[0] = d->wake[1] = -1;
    }
}

PostgresCloudDatabase::~PostgresCloudDatabase()
{
    d->stopListening();
    if (d->wake[0] >= 0) {
        close(d->wake[0]);
        close(d->wake[1]);
    }
}

std::unique_ptr<PostgresCloudDatabase> PostgresCloudDatabase::configured(QObject* parent)
{
    const QByteArray conninfo = qgetenv("QUILLO_CLOUD_CONNINFO");
    qunsetenv("QUILLO_CLOUD_CONNINFO");
    // libpq would read PGPASSWORD at every connection, and every program
    // started later would inherit it: the database keeps it instead.
    const QByteArray password = qgetenv("PGPASSWORD");
    qunsetenv("PGPASSWORD");
    auto database =
        conninfo.isEmpty()
            ? std::make_unique<PostgresCloudDatabase>("service=quillo", "PostgreSQL (service quillo)", parent)
            : std::make_unique<PostgresCloudDatabase>(conninfo, "PostgreSQL (QUILLO_CLOUD_CONNINFO)", parent);
    database->d->environmentPassword = password;
    return database;
}

bool PostgresCloudDatabase::setDownloadFolder(const QString& folder)
{
    if (!makePrivateDirectory(folder)) {
        qCWarning(lcSync).noquote() << "ERROR: the folder for downloaded files cannot be made private: " + folder;
        d->downloadFolder.clear(); // downloads with files then fail rather than land elsewhere
        return false;
    }
    QDir dir(folder);
    for (const QString& left : dir.entryList({assetFilePrefix + QString("*")}, QDir::Files | QDir::Hidden)) {
        dir.remove(left);
    }
    d->downloadFolder = folder;
    return true;
}

void PostgresCloudDatabase::setAssetSizeLimit(qint64 bytes)
{
    d->assetSizeLimit = std::max<qint64>(bytes, 0);
}

void PostgresCloudDatabase::setWatching(bool on)
{
    const std::lock_guard lock(d->watchingMutex);
    if (on == d->listener.joinable()) {
        return;
    }
    if (on) {
        d->startListening();
    } else {
        d->stopListening();
    }
}

void PostgresCloudDatabase::setIdleLifetime(std::chrono::milliseconds lifetime)
{
    d->idleLifetime = lifetime;
    d->idleCloser->start(std::max(lifetime / 2, std::chrono::milliseconds(1)));
}

int PostgresCloudDatabase::idleConnections() const
{
    std::lock_guard lock(d->mutex);
    return int(d->idle.size());
}

bool PostgresCloudDatabase::listening() const
{
    return d->listening;
}

QString PostgresCloudDatabase::description() const
{
    return d->description;
}

CloudAccountStatus PostgresCloudDatabase::accountStatus(std::optional<CloudError>* error)
{
    // A fresh connection, so a changed service file or password counts.
    d->closeIdle();
    const CloudCancelFlag never;
    Private::Acquired acquired = d->acquire(never);
    *error = acquired.error;
    if (!acquired.lease) {
        return acquired.status;
    }
    pg::Result result;
    *error = pg::exec(acquired.lease->get(),
                      "SELECT CASE WHEN to_regclass('quillo.records') IS NULL THEN 'missing' "
                      "WHEN to_regprocedure('quillo.save_record(text, text, jsonb)') IS NULL THEN 'outdated' "
                      "WHEN has_function_privilege('quillo.save_record(text, text, jsonb)', 'EXECUTE') THEN 'granted' "
                      "ELSE 'denied' END",
                      {}, never, &result);
    if (*error) {
        return CloudAccountStatus::CouldNotDetermine;
    }
    const QByteArray answer = PQgetvalue(result.get(), 0, 0);
    if (answer == "missing") {
        *error = pg::errorFor("42P01", "the schema quillo is missing");
        return CloudAccountStatus::CouldNotDetermine;
    }
    if (answer == "outdated") {
        *error = pg::errorFor("42883", "the server's schema quillo is older than this Quillo "
                                       "(apply scripts/cloud-schema.sql again)");
        return CloudAccountStatus::CouldNotDetermine;
    }
    if (answer == "denied") {
        *error = pg::errorFor("42501", "the role is not a Quillo account (scripts/cloud-server.sh add-account)");
        return CloudAccountStatus::Restricted;
    }
    return CloudAccountStatus::Available;
}

std::optional<qint64> PostgresCloudDatabase::serverTime(const CloudCancelFlag& cancel, std::optional<CloudError>* error)
{
    Private::Acquired acquired = d->acquire(cancel);
    *error = acquired.error;
    if (!acquired.lease) {
        return std::nullopt;
    }
    pg::Result result;
    *error = pg::exec(acquired.lease->get(), "SELECT (extract(epoch FROM now()) * 1000)::bigint", {}, cancel, &result);
    if (*error) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 msecs = QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong(&ok);
    if (!ok) {
        *error = pg::makeError(CloudErrorCode::InternalError, "the cloud server's clock could not be read");
        return std::nullopt;
    }
    return msecs;
}

std::optional<QString> PostgresCloudDatabase::userRecordName(std::optional<CloudError>* error)
{
    const CloudCancelFlag never;
    Private::Acquired acquired = d->acquire(never);
    *error = acquired.error;
    if (!acquired.lease) {
        return std::nullopt;
    }
    return QString::fromUtf8(PQuser(acquired.lease->get()));
}

CloudQueryPage PostgresCloudDatabase::query(const CloudQuery& newQuery, const std::optional<CloudCursor>& from,
                                            const std::optional<QStringList>& desiredKeys, int resultsLimit,
                                            const CloudCancelFlag& cancel)
{
    CloudQueryPage page;
    const CloudQuery& query = from ? from->query : newQuery;
    const bool sorted = !query.sortDescendingBy.isEmpty();
    if (query.recordType.isEmpty() || (sorted && query.sortDescendingBy != sortableField)
        || std::holds_alternative<CloudAsset>(query.predicate.value) || resultsLimit < 0) {
        page.error = invalidArguments("the query asks for something the cloud database cannot sort or compare");
        return page;
    }
    qint64 lastCreated = 0;
    QString lastName;
    if (from && !decodePosition(from->position, &lastCreated, &lastName)) {
        page.error = invalidArguments("the query's cursor is not one of this database");
        return page;
    }
    const std::optional<Private::Lease> lease = d->leaseFor(cancel, &page);
    if (!lease) {
        return page;
    }
    PGconn* connection = lease->get();
    const Selection selection = selectionFor(connection, desiredKeys);
    const int limit =
        std::min(resultsLimit > 0 ? resultsLimit : (selection.allFields ? pageWithFiles : pageWithoutFiles), maxPage);

    QList<pg::Param> params{{query.recordType.toUtf8()}};
    const auto param = [&params](const QByteArray& value) {
        params.append({value});
        return "$" + QByteArray::number(params.size());
    };
    QByteArray where = "account = session_user AND record_type = $1";
    const CloudPredicate& predicate = query.predicate;
    if (!predicate.key.isEmpty()) {
        const QByteArray op = predicate.comparison == CloudPredicate::Comparison::Equal ? " = " : " >= ";
        const QByteArray key = quotedLiteral(connection, predicate.key);
        if (const auto* number = std::get_if<qint64>(&predicate.value)) {
            where += predicate.key == sortableField
                         ? " AND created" + op + param(QByteArray::number(*number)) + "::bigint"
                         : " AND jsonb_typeof(fields -> " + key + ") = 'number' AND (fields ->> " + key + ")::numeric"
                               + op + param(QByteArray::number(*number)) + "::numeric";
        } else {
            where += " AND jsonb_typeof(fields -> " + key + ") = 'string' AND fields ->> " + key + op
                     + param(std::get<QString>(predicate.value).toUtf8());
        }
    }
    QByteArray order;
    if (sorted) {
        where += " AND created IS NOT NULL";
        if (from) {
            where += " AND (created, record_name) < (" + param(QByteArray::number(lastCreated)) + "::bigint, "
                     + param(lastName.toUtf8()) + ")";
        }
        order = "created DESC, record_name DESC";
    } else {
        if (from) {
            where += " AND record_name > " + param(lastName.toUtf8());
        }
        order = "record_name";
    }
    const QByteArray sql = "SELECT " + selection.columns + " FROM quillo.records WHERE " + where + " ORDER BY " + order
                           + " LIMIT " + QByteArray::number(limit + 1);
    pg::Result result;
    if ((page.error = pg::exec(connection, sql, params, cancel, &result))) {
        return page;
    }
    page.records = readRecords(result.get(), selection);
    if (page.records.size() > limit) {
        page.records.resize(limit);
        const int last = limit - 1;
        page.cursor = CloudCursor{query, encodePosition(QByteArray(PQgetvalue(result.get(), last, 2)).toLongLong(),
                                                        page.records.last().recordName)};
    }
    if ((page.error = d->attachAssets(connection, page.records, selection, cancel))) {
        page.records.clear();
        page.cursor.reset();
    }
    return page;
}

CloudQueryPage PostgresCloudDatabase::fetchRecords(const QStringList& recordNames,
                                                   const std::optional<QStringList>& desiredKeys,
                                                   const CloudCancelFlag& cancel)
{
    CloudQueryPage page;
    if (recordNames.isEmpty()) {
        return page;
    }
    const std::optional<Private::Lease> lease = d->leaseFor(cancel, &page);
    if (!lease) {
        return page;
    }
    PGconn* connection = lease->get();
    const Selection selection = selectionFor(connection, desiredKeys);
    for (qsizetype start = 0; start < recordNames.size(); start += namesPerStatement) {
        pg::Result result;
        page.error =
            pg::exec(connection,
                     "SELECT " + selection.columns
                         + " FROM quillo.records WHERE account = session_user AND record_name = ANY($1::text[])",
                     {{textArray(recordNames.mid(start, namesPerStatement))}}, cancel, &result);
        if (page.error) {
            break;
        }
        QList<CloudRecord> records = readRecords(result.get(), selection);
        if ((page.error = d->attachAssets(connection, records, selection, cancel))) {
            break;
        }
        page.records += records;
    }
    if (page.error) {
        page.records.clear();
    }
    return page;
}

CloudModifyResult PostgresCloudDatabase::modifyRecords(const QList<CloudRecord>& recordsToSave,
                                                       const QStringList& recordNamesToDelete,
                                                       const CloudCancelFlag& cancel)
{
    CloudModifyResult outcome;
    // The request as a whole failed: every record carries the error.
    const auto failAll = [&](const CloudError& error) {
        outcome.error = error;
        outcome.records.clear();
        for (const CloudRecord& record : recordsToSave) {
            outcome.records.append({record.recordName, std::nullopt, error});
        }
        for (const QString& name : recordNamesToDelete) {
            outcome.records.append({name, std::nullopt, error});
        }
        return outcome;
    };
    if (recordsToSave.isEmpty() && recordNamesToDelete.isEmpty()) {
        return outcome;
    }
    Private::Acquired acquired = d->acquire(cancel);
    if (!acquired.lease) {
        return failAll(*acquired.error);
    }
    PGconn* connection = acquired.lease->get();
    // Ends the transaction when the request fails as a whole; a lost
    // connection has ended it already.
    const auto abandon = [&](const CloudError& error) {
        if (PQstatus(connection) == CONNECTION_OK) {
            pg::exec(connection, "ROLLBACK", {}, CloudCancelFlag());
        }
        return failAll(error);
    };
    // The channel (which the announcement needs) is made outside the
    // transaction, so a request that fails cannot take back a channel the
    // listener already uses.
    QByteArray channelName;
    const bool savesCopies = std::any_of(recordsToSave.begin(), recordsToSave.end(),
                                         [](const CloudRecord& record) { return record.recordType == recordTypeCopy; });
    if (savesCopies) {
        if (auto error = d->channelOf(connection, cancel, &channelName)) {
            return failAll(*error);
        }
    }
    if (auto error = pg::exec(connection, "BEGIN", {}, cancel)) {
        return abandon(*error);
    }
    QStringList newCopies;
    for (const CloudRecord& record : recordsToSave) {
        if (record.recordType.isEmpty()) {
            outcome.records.append({record.recordName, std::nullopt, invalidArguments("the record has no type")});
            continue;
        }
        if (auto error = pg::exec(connection, "SAVEPOINT record", {}, cancel)) {
            return abandon(*error);
        }
        QString savedName;
        bool inserted = false;
        const std::optional<CloudError> error = d->saveRecord(connection, record, cancel, &savedName, &inserted);
        if (error && (pg::isTransient(*error) || PQstatus(connection) != CONNECTION_OK)) {
            return abandon(*error);
        }
        const QByteArray endSavepoint = error ? "ROLLBACK TO SAVEPOINT record" : "RELEASE SAVEPOINT record";
        if (auto ended = pg::exec(connection, endSavepoint, {}, cancel)) {
            return abandon(*ended);
        }
        if (error) {
            outcome.records.append({record.recordName, std::nullopt, error});
            continue;
        }
        CloudRecord saved = record;
        saved.recordName = savedName;
        outcome.records.append({savedName, saved, std::nullopt});
        if (inserted && record.recordType == recordTypeCopy) {
            newCopies.append(savedName);
        }
    }
    for (qsizetype start = 0; start < recordNamesToDelete.size(); start += namesPerStatement) {
        const QStringList names = recordNamesToDelete.mid(start, namesPerStatement);
        if (auto error =
                pg::exec(connection, "SELECT quillo.delete_records($1::text[])", {{textArray(names)}}, cancel)) {
            return abandon(*error);
        }
        for (const QString& name : names) {
            outcome.records.append({name, std::nullopt, std::nullopt});
        }
    }
    if (!newCopies.isEmpty()) {
        if (auto error = d->announce(connection, newCopies, cancel)) {
            return abandon(*error);
        }
    }
    if (auto error = pg::exec(connection, "COMMIT", {}, cancel)) {
        return abandon(*error);
    }
    return outcome;
}
