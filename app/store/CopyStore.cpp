/*
 * Wraps one SQLite connection to the file of copies. open creates the file and schema and switches
 * it to write-ahead logging. Each query prepares a Statement, which finalises itself when it goes
 * out of scope, and readCopy turns its row into a Copy. Failures are kept by recordError under a
 * mutex and read back through lastError. Writes are either one statement or, in insertCopies, one
 * explicit transaction.
 */
#include "store/CopyStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <sqlite3.h>

namespace {
// The unique index on md5 is what the ON CONFLICT(md5) clause of insertCopies relies on; the index
// on created serves the range and order of fetchNewest.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS Copy ("
    " id INTEGER PRIMARY KEY,"
    " content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);"
    "CREATE UNIQUE INDEX IF NOT EXISTS Copy_md5 ON Copy(md5);"
    "CREATE INDEX IF NOT EXISTS Copy_created ON Copy(created);";

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // A failed prepare leaves stmt_ null, which ok() reports; finalising a null statement in
        // the destructor does nothing.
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
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which it needs because utf8 is destroyed
        // when bind returns.
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(stmt_, index, number); }

    QString text(int column) const
    {
        // The text is fetched before its byte count, as SQLite asks; a NULL column gives a null
        // pointer and zero bytes, so an empty QString.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The column numbers follow the select list content, created, curl, md5, url that every query here
// uses; changing one means changing the other.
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
    sqlite3_close_v2(db_);
}

bool CopyStore::open(const QString& path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // A failed open can still leave a handle, so its message is recorded before it is closed; with
    // no handle at all the error reads "out of memory".
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
        recordError();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    // Another connection holding a lock is waited for up to five seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Reading the schema version touches only the header: a file that is not a
    // database fails here, before anything could be written into it.
    if (!exec("PRAGMA schema_version;") || !exec("PRAGMA journal_mode=WAL;") || !exec(kSchema)) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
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
    QMutexLocker lock(&errorMutex_);
    // Const because readers call it, yet it writes the mutable message; the mutex guards it
    // against calls from other threads.
    lastError_ = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
}

bool CopyStore::exec(const char* sql)
{
    // sqlite3_exec runs each statement of the text in turn, so kSchema's three statements go in
    // one call and stop at the first failure.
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
    // A missing digest and a failed step both answer nothing here, and neither is recorded.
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
    // Rows whose digest is NULL or empty are left out of the list.
    Statement statement(db_, "SELECT md5 FROM Copy WHERE md5 IS NOT NULL AND md5 != '';");
    if (!statement.ok()) {
        recordError();
        return std::nullopt;
    }
    QStringList digests;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        digests.append(statement.text(0));
    }
    // The last status tells the end of the rows from an error, so a partial list is never
    // answered.
    if (status != SQLITE_DONE) {
        recordError();
        return std::nullopt;
    }
    return digests;
}

bool CopyStore::updateCreated(const QString& md5, qint64 created)
{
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

bool CopyStore::deleteCopies(const QStringList& digests)
{
    // One statement, so the deletion is all or nothing.
    Statement statement(db_, "DELETE FROM Copy WHERE md5 IN (SELECT value FROM json_each(?1));");
    if (!statement.ok()) {
        recordError();
        return false;
    }
    // The digests go in as one JSON array bound to a single parameter, which json_each turns back
    // into rows; ["a","b"] deletes two, and an empty list gives [] and deletes none.
    const QString list = QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(digests)).toJson(QJsonDocument::Compact));
    statement.bind(1, list);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        recordError();
        return false;
    }
    return true;
}

bool CopyStore::deleteAll()
{
    return exec("DELETE FROM Copy;");
}

bool CopyStore::insertCopies(const QList<Copy>& copies)
{
    // IMMEDIATE takes the write lock at the start, so waiting for it happens before any insert
    // rather than midway through the batch.
    if (!exec("BEGIN IMMEDIATE;")) {
        return false;
    }
    Statement statement(db_, "INSERT INTO Copy (content, created, curl, md5, url) VALUES (?1, ?2, ?3, ?4, ?5)"
                             " ON CONFLICT(md5) DO UPDATE SET created = excluded.created;");
    bool ok = statement.ok();
    for (const Copy& copy : copies) {
        if (!ok) {
            break;
        }
        // Each row reuses the prepared statement: reset clears the last step, and all five
        // parameters are bound again.
        sqlite3_reset(statement.get());
        statement.bind(1, copy.content);
        statement.bind(2, copy.created);
        statement.bind(3, copy.curl);
        statement.bind(4, copy.md5);
        statement.bind(5, copy.url);
        ok = sqlite3_step(statement.get()) == SQLITE_DONE;
    }
    if (!ok) {
        recordError();
        // The error is recorded before the rollback, so lastError holds the failing step's
        // message; the rollback undoes the rows inserted earlier in the batch.
        exec("ROLLBACK;");
        return false;
    }
    return exec("COMMIT;");
}
