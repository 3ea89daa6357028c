#include "core/CopyStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <sqlite3.h>

#include <algorithm>

namespace {
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS Copy ("
                                " id INTEGER PRIMARY KEY,"
                                " content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);"
                                "CREATE UNIQUE INDEX IF NOT EXISTS Copy_md5 ON Copy(md5);"
                                "CREATE INDEX IF NOT EXISTS Copy_created ON Copy(created);"
                                // Added later: a store made before simply gains it.
                                "CREATE TABLE IF NOT EXISTS CloudPending ("
                                " md5 TEXT PRIMARY KEY, change INTEGER NOT NULL);";
constexpr const char* kColumns[] = {"content", "created", "curl", "md5", "url"};
constexpr const char* kTables[] = {"CloudPending", "Copy"};

QString jsonList(const QStringList& digests)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(digests)).toJson(QJsonDocument::Compact));
}

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(stmt_, index, number); }

    QString text(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

Copy readCopy(const Statement& statement)
{
    Copy copy;
    copy.content = statement.text(0);
    copy.created = sqlite3_column_int64(statement.get(), 1);
    copy.curl = statement.text(2);
    copy.md5 = statement.text(3);
    copy.url = statement.text(4);
    return copy;
}
} // namespace

CopyStore::~CopyStore()
{
    close();
}

bool CopyStore::open(const QString& path, Check check)
{
    path_ = path;
    verdict_.reset();
    // What the file holds is checked before anything is changed in it.
    if (check != Check::Skip && QFileInfo(path).size() > 0
        && !openConnection(QFile::encodeName(path), SQLITE_OPEN_READONLY)) {
        return false;
    }
    bool deferred = false;
    if (db_) {
        refused_ = !isCopyStore();
        // Opening a file that needs its journal mode or its indexes set writes
        // to it: such a file is checked whole first.
        deferred = !refused_ && check == Check::Header && opensWithoutWriting();
        refused_ = refused_ || (!deferred && !isIntact());
        close();
        if (refused_) {
            return false;
        }
    }
    if (!openConnection(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        || (!deferred && (!exec("PRAGMA journal_mode=WAL;") || !exec(kSchema)))) {
        close();
        return false;
    }
    if (deferred) {
        verdict_ = std::make_shared<Verdict>();
    }
    return true;
}

bool CopyStore::opensWithoutWriting()
{
    const std::optional<QStringList> mode = texts("PRAGMA journal_mode;");
    const std::optional<QStringList> names =
        texts("SELECT name FROM sqlite_master WHERE name IN ('Copy', 'Copy_md5', 'Copy_created', 'CloudPending');");
    return mode == QStringList{"wal"} && names && names->size() == 4;
}

bool CopyStore::verifyContents()
{
    if (!verdict_) {
        return !isRefused();
    }
    CopyStore reader;
    std::optional<QString> damage;
    if (!reader.openConnection(QFile::encodeName(path_), SQLITE_OPEN_READONLY) || !reader.isIntact()) {
        damage = reader.lastError();
        setError(*damage);
    }
    {
        QMutexLocker lock(&verdict_->mutex);
        verdict_->known = true;
        verdict_->damage = damage;
    }
    verdict_->decided.wakeAll();
    return !damage;
}

void CopyStore::followChecksOf(const CopyStore& checked)
{
    verdict_ = checked.verdict_;
}

bool CopyStore::mayWrite() const
{
    if (!verdict_) {
        return true;
    }
    QMutexLocker lock(&verdict_->mutex);
    while (!verdict_->known) {
        verdict_->decided.wait(&verdict_->mutex);
    }
    if (verdict_->damage) {
        setError(*verdict_->damage);
        return false;
    }
    return true;
}

bool CopyStore::isVerifiedWhole() const
{
    QMutexLocker lock(&verdict_->mutex);
    return verdict_->known && !verdict_->damage;
}

bool CopyStore::isRefused() const
{
    if (verdict_) {
        QMutexLocker lock(&verdict_->mutex);
        if (verdict_->damage) {
            return true;
        }
    }
    return refused_;
}

bool CopyStore::openReadOnly(const QString& path)
{
    // Without the log and its index a reader would make them; the file alone
    // then holds every write, as the last writer closed it.
    const bool logged = QFileInfo::exists(path + "-wal") && QFileInfo::exists(path + "-shm");
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(logged ? "mode=ro" : "immutable=1");
    if (!openConnection(uri.toEncoded(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)) {
        return false;
    }
    refused_ = !isCopyStore();
    if (refused_) {
        close();
        return false;
    }
    return true;
}

bool CopyStore::openConnection(const QByteArray& name, int mode)
{
    if (sqlite3_open_v2(name.constData(), &db_, mode | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        recordError();
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    return true;
}

void CopyStore::close()
{
    // Closing copies the log into the file: not while the file may be damaged.
    if (db_ && verdict_ && !isVerifiedWhole()) {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool CopyStore::isCopyStore()
{
    // Nothing but the table of copies, our other tables and their indexes (or
    // nothing yet, in a store that was never written); a file that is not a
    // database fails here.
    const std::optional<QStringList> tables = texts("SELECT DISTINCT tbl_name FROM sqlite_master WHERE tbl_name NOT "
                                                    "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY tbl_name;");
    if (!tables || tables->isEmpty()) {
        return tables.has_value();
    }
    const QStringList columns = texts("SELECT name FROM pragma_table_info('Copy');").value_or(QStringList());
    const bool ours =
        tables->contains("Copy")
        && std::all_of(tables->begin(), tables->end(),
                       [](const QString& table) {
                           return std::find(std::begin(kTables), std::end(kTables), table) != std::end(kTables);
                       })
        && std::all_of(std::begin(kColumns), std::end(kColumns),
                       [&](const char* column) { return columns.contains(column); });
    if (!ours) {
        setError("it is not a store of copies: it holds the tables " + tables->join(", "));
    }
    return ours;
}

bool CopyStore::isIntact()
{
    Statement check(db_, "PRAGMA quick_check(1);");
    if (!check.ok() || sqlite3_step(check.get()) != SQLITE_ROW) {
        recordError();
        return false;
    }
    const QString result = check.text(0);
    if (result != "ok") {
        setError("it is damaged: " + result);
        return false;
    }
    return true;
}

QString CopyStore::lastError() const
{
    QMutexLocker lock(&errorMutex_);
    return lastError_;
}

void CopyStore::recordError() const
{
    setError(db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory"));
}

void CopyStore::setError(const QString& error) const
{
    QMutexLocker lock(&errorMutex_);
    lastError_ = error;
}

bool CopyStore::exec(const char* sql)
{
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        recordError();
        return false;
    }
    return true;
}

QList<CopyRef> CopyStore::fetchNewest(qint64 createdSince, int limit) const
{
    QList<CopyRef> copies;
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy"
                             " WHERE created >= ?1 ORDER BY created DESC LIMIT ?2;");
    if (!statement.ok()) {
        recordError();
        return copies;
    }
    statement.bind(1, createdSince);
    statement.bind(2, qint64(limit));
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        copies.append(std::make_shared<Copy>(readCopy(statement)));
    }
    return copies;
}

std::optional<Copy> CopyStore::fetchCopy(const QString& md5) const
{
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy WHERE md5 = ?1 LIMIT 1;");
    if (!statement.ok()) {
        recordError();
        return std::nullopt;
    }
    statement.bind(1, md5);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return readCopy(statement);
}

std::optional<int> CopyStore::countCopies(const QString& md5) const
{
    Statement statement(db_, "SELECT COUNT(*) FROM Copy WHERE md5 = ?1;");
    if (!statement.ok()) {
        recordError();
        return std::nullopt;
    }
    statement.bind(1, md5);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        recordError();
        return std::nullopt;
    }
    return sqlite3_column_int(statement.get(), 0);
}

std::optional<QStringList> CopyStore::allDigests() const
{
    return texts("SELECT md5 FROM Copy WHERE md5 IS NOT NULL AND md5 != '';");
}

std::optional<QStringList> CopyStore::texts(const char* sql) const
{
    Statement statement(db_, sql);
    if (!statement.ok()) {
        recordError();
        return std::nullopt;
    }
    QStringList texts;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        texts.append(statement.text(0));
    }
    if (status != SQLITE_DONE) {
        recordError();
        return std::nullopt;
    }
    return texts;
}

bool CopyStore::updateCreated(const QString& md5, qint64 created)
{
    if (!mayWrite()) {
        return false;
    }
    Statement statement(db_, "UPDATE Copy SET created = ?1 WHERE md5 = ?2;");
    if (!statement.ok()) {
        recordError();
        return false;
    }
    statement.bind(1, created);
    statement.bind(2, md5);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        recordError();
        return false;
    }
    return true;
}

bool CopyStore::deleteCopies(const QStringList& digests, CloudDeletion cloud)
{
    // In one transaction, so that a copy never leaves without its pending deletion.
    return transaction([&] {
        return (cloud == CloudDeletion::Pending ? keepPending(digests, CloudChange::Deletion)
                                                : run("DELETE FROM CloudPending WHERE change = 1 AND md5 IN "
                                                      "(SELECT value FROM json_each(?1));",
                                                      digests))
               && run("DELETE FROM Copy WHERE md5 IN (SELECT value FROM json_each(?1));", digests);
    });
}

bool CopyStore::deleteAll(CloudDeletion cloud)
{
    return transaction([&] {
        return (cloud == CloudDeletion::Pending
                    ? exec("INSERT INTO CloudPending (md5, change) SELECT md5, 2 FROM Copy"
                           " WHERE md5 IS NOT NULL AND md5 != '' ON CONFLICT(md5) DO UPDATE SET change = 2;")
                    : exec("DELETE FROM CloudPending WHERE change = 1;"))
               && exec("DELETE FROM Copy;");
    });
}

bool CopyStore::addPendingUploads(const QStringList& digests)
{
    return mayWrite() && keepPending(digests, CloudChange::Upload);
}

bool CopyStore::keepPending(const QStringList& digests, CloudChange change)
{
    return run("INSERT INTO CloudPending (md5, change) SELECT value, ?2 FROM json_each(?1) WHERE true"
               " ON CONFLICT(md5) DO UPDATE SET change = excluded.change;",
               digests, qint64(change));
}

std::optional<QList<CopyStore::PendingChange>> CopyStore::pendingChanges(int limit) const
{
    Statement statement(db_, "SELECT md5, change FROM CloudPending ORDER BY rowid LIMIT ?1;");
    if (!statement.ok()) {
        recordError();
        return std::nullopt;
    }
    statement.bind(1, qint64(limit));
    QList<PendingChange> changes;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const bool deletion = sqlite3_column_int(statement.get(), 1) == int(CloudChange::Deletion);
        changes.append({statement.text(0), deletion ? CloudChange::Deletion : CloudChange::Upload});
    }
    if (status != SQLITE_DONE) {
        recordError();
        return std::nullopt;
    }
    return changes;
}

std::optional<QStringList> CopyStore::pendingDeletions() const
{
    return texts("SELECT md5 FROM CloudPending WHERE change = 2;");
}

bool CopyStore::confirmPending(const QStringList& digests, CloudChange change)
{
    return mayWrite()
           && run("DELETE FROM CloudPending WHERE change = ?2 AND md5 IN (SELECT value FROM json_each(?1));", digests,
                  qint64(change));
}

bool CopyStore::run(const char* sql, const QStringList& digests, std::optional<qint64> number)
{
    Statement statement(db_, sql);
    if (!statement.ok()) {
        recordError();
        return false;
    }
    statement.bind(1, jsonList(digests));
    if (number) {
        statement.bind(2, *number);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        recordError();
        return false;
    }
    return true;
}

bool CopyStore::transaction(const std::function<bool()>& work)
{
    if (!mayWrite() || !exec("BEGIN IMMEDIATE;")) {
        return false;
    }
    if (work() && exec("COMMIT;")) {
        return true;
    }
    // A commit that failed (a full disk) may leave the transaction open, and
    // then every later write would fail too.
    const QString error = lastError();
    if (!sqlite3_get_autocommit(db_)) {
        exec("ROLLBACK;");
    }
    setError(error);
    return false;
}

bool CopyStore::insertCopies(const QList<Copy>& copies, QStringList* alreadyStored)
{
    QStringList existing;
    const bool ok = transaction([&] {
        // A row comes back for each copy stored new, none for a digest already there.
        Statement statement(db_, "INSERT INTO Copy (content, created, curl, md5, url) VALUES (?1, ?2, ?3, ?4, ?5)"
                                 " ON CONFLICT(md5) DO NOTHING RETURNING id;");
        if (!statement.ok()) {
            recordError();
            return false;
        }
        for (const Copy& copy : copies) {
            sqlite3_reset(statement.get());
            statement.bind(1, copy.content);
            statement.bind(2, copy.created);
            statement.bind(3, copy.curl);
            statement.bind(4, copy.md5);
            statement.bind(5, copy.url);
            int status = sqlite3_step(statement.get());
            if (status == SQLITE_DONE) {
                existing.append(copy.md5);
            } else if (status == SQLITE_ROW) {
                status = sqlite3_step(statement.get());
            }
            if (status != SQLITE_DONE) {
                recordError();
                return false;
            }
        }
        return true;
    });
    if (ok && alreadyStored) {
        *alreadyStored = existing;
    }
    return ok;
}
