/*
 * Keeps the history of copies in an SQLite file, with a table of pending cloud changes and a table
 * of pins, each keyed by a copy's digest. A store is opened for writing with open(), or for
 * reading only with openReadOnly(). Both first check that the file holds only the store's own
 * tables. When open() defers the full integrity check, it shares a verdict: every write waits in
 * mayWrite() until verifyContents() has decided, and stores that followChecksOf() it wait on the
 * same verdict. Reads and writes each hold the mutex use_ while they run, and multi-step writes go
 * through transaction(), whose helpers take no lock themselves.
 */
#include "core/CopyStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>

namespace {
// Every part is IF NOT EXISTS, so running it on each read-write open changes nothing in a store
// that is already complete; the ON CONFLICT(md5) clauses below rely on the unique index and the
// two md5 primary keys.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS Copy ("
                                " id INTEGER PRIMARY KEY,"
                                " content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);"
                                "CREATE UNIQUE INDEX IF NOT EXISTS Copy_md5 ON Copy(md5);"
                                "CREATE INDEX IF NOT EXISTS Copy_created ON Copy(created);"
                                // Added later: a store made before simply gains it.
                                "CREATE TABLE IF NOT EXISTS CloudPending ("
                                " md5 TEXT PRIMARY KEY, change INTEGER NOT NULL);"
                                // Added later too: the pinned copies, by digest.
                                "CREATE TABLE IF NOT EXISTS Pin ("
                                " md5 TEXT PRIMARY KEY, pinned INTEGER NOT NULL);";
// The columns Copy must have to pass checkIsCopyStore; other columns are tolerated.
constexpr const char* kColumns[] = {"content", "created", "curl", "md5", "url"};
// The only tables a file may hold, besides SQLite's own, to pass checkIsCopyStore.
constexpr const char* kTables[] = {"CloudPending", "Copy", "Pin"};

// Any number of digests becomes one JSON array bound as a single parameter and expanded in SQL by
// json_each; an empty list becomes "[]" and matches no row.
QString jsonList(const QStringList& digests)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(digests)).toJson(QJsonDocument::Compact));
}

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // On failure stmt_ is set back to null, so ok() reports it and the destructor has nothing
        // to finalise.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    // sqlite3_finalize does nothing when given a null statement.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is freed as
        // soon as bind returns.
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 number) { sqlite3_bind_int64(stmt_, index, number); }

    QString text(int column) const
    {
        // The text is fetched before the byte count, so the count is that of the UTF-8 form; a
        // NULL column gives an empty string.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The column order matches the "content, created, curl, md5, url" select list that every query of
// copies here uses.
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

// The copies of every row the statement answers; nothing when a page cannot be
// read, which ends the rows early: that is no shorter history.
std::optional<QList<CopyRef>> readCopies(const Statement& statement)
{
    QList<CopyRef> copies;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        copies.append(std::make_shared<Copy>(readCopy(statement)));
    }
    return status == SQLITE_DONE ? std::optional(std::move(copies)) : std::nullopt;
}
} // namespace

CopyStore::~CopyStore()
{
    close();
}

// A missing or empty file is not checked at all, nor is any file when check is Skip. Otherwise the
// checks run on a read-only connection, which then closes before the file is opened for writing.
Done CopyStore::open(const QString& path, Check check)
{
    // path_ is kept for verifyContents. The reset stops a verdict left over from an earlier open
    // being followed.
    path_ = path;
    verdict_.reset();
    // What the file holds is checked before anything is changed in it.
    bool deferred = false;
    if (check != Check::Skip && QFileInfo(path).size() > 0) {
        Done usable = openConnection(QFile::encodeName(path), SQLITE_OPEN_READONLY);
        if (!usable) {
            return usable;
        }
        usable = checkIsCopyStore();
        // Opening a file that needs its journal mode or its indexes set writes
        // to it: such a file is checked whole first.
        deferred = usable && check == Check::Header && opensWithoutWriting();
        if (usable && !deferred) {
            usable = checkIsIntact();
        }
        close();
        if (!usable) {
            return usable;
        }
    }
    Done ready = openConnection(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A deleted copy's bytes are overwritten, not only unlinked from the file.
    if (ready) {
        ready = exec("PRAGMA secure_delete=ON;");
    }
    // When deferred, the file already uses WAL and already holds all five schema objects, so these
    // steps are skipped.
    if (ready && !deferred) {
        ready = exec("PRAGMA journal_mode=WAL;");
        if (ready) {
            ready = exec(kSchema);
        }
    }
    // On failure, close() leaves db_ null, so the store holds no connection.
    if (!ready) {
        close();
        return ready;
    }
    // The verdict starts out unknown: from here on, every write blocks in mayWrite until
    // verifyContents decides.
    if (deferred) {
        verdict_ = std::make_shared<Verdict>();
    }
    return {};
}

// True only if the file already uses WAL and sqlite_master lists all five names of kSchema. For
// example, a store lacking the Pin table yields four names and is checked whole at once.
bool CopyStore::opensWithoutWriting()
{
    const Outcome<QStringList> mode = texts("PRAGMA journal_mode;");
    const Outcome<QStringList> names = texts(
        "SELECT name FROM sqlite_master WHERE name IN ('Copy', 'Copy_md5', 'Copy_created', 'CloudPending', 'Pin');");
    return mode && *mode == QStringList{"wal"} && names && names->size() == 5;
}

// A no-op when open() did not defer. The check runs once on the reader's own read-only connection,
// so it holds no lock of this store, and reads can go on meanwhile. The reader has no verdict, so
// its close is a plain one.
Done CopyStore::verifyContents()
{
    if (!verdict_) {
        return {};
    }
    CopyStore reader;
    Done whole = reader.openConnection(QFile::encodeName(path_), SQLITE_OPEN_READONLY);
    if (whole) {
        whole = reader.checkIsIntact();
    }
    {
        QMutexLocker lock(&verdict_->mutex);
        verdict_->known = true;
        if (!whole) {
            verdict_->damage = whole.failure();
        }
    }
    // Wakes every writer blocked in mayWrite on this verdict, or on a store that follows it.
    verdict_->decided.wakeAll();
    return whole;
}

// Shares the verdict of another store, so this store's writes also wait for that check and fail if
// it finds damage. It has effect only once `checked` has been opened.
void CopyStore::followChecksOf(const CopyStore& checked)
{
    verdict_ = checked.verdict_;
}

// Returns at once when there is no verdict. Otherwise it blocks until the verdict is known, and
// from then on returns the recorded damage for every write.
Done CopyStore::mayWrite() const
{
    if (!verdict_) {
        return {};
    }
    QMutexLocker lock(&verdict_->mutex);
    while (!verdict_->known) {
        verdict_->decided.wait(&verdict_->mutex);
    }
    if (verdict_->damage) {
        return *verdict_->damage;
    }
    return {};
}

// Dereferences verdict_ unchecked: call it only when one exists, as close() does.
bool CopyStore::isVerifiedWhole() const
{
    QMutexLocker lock(&verdict_->mutex);
    return verdict_->known && !verdict_->damage;
}

// With no log and index files beside it, immutable=1 makes SQLite take no locks and create no side
// files. With them present, mode=ro reads through the log as well.
Done CopyStore::openReadOnly(const QString& path)
{
    // Without the log and its index a reader would make them; the file alone
    // then holds every write, as the last writer closed it.
    const bool logged = QFileInfo::exists(path + "-wal") && QFileInfo::exists(path + "-shm");
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(logged ? "mode=ro" : "immutable=1");
    Done opened = openConnection(uri.toEncoded(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (opened) {
        opened = checkIsCopyStore();
        if (!opened) {
            close();
        }
    }
    return opened;
}

// SQLITE_OPEN_FULLMUTEX lets SQLite serialise its own use of the connection. When opening fails,
// db_ may still hold a handle whose error message storeFailure reads before close() releases it.
Done CopyStore::openConnection(const QByteArray& name, int mode)
{
    if (sqlite3_open_v2(name.constData(), &db_, mode | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        const Failure failure = storeFailure();
        close();
        return failure;
    }
    // A locked database is retried for up to 5000 ms before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    return {};
}

// Can be called more than once: sqlite3_close_v2 does nothing for a null handle, and db_ is
// cleared afterwards.
void CopyStore::close()
{
    // Closing copies the log into the file: not while the file may be damaged.
    if (db_ && verdict_ && !isVerifiedWhole()) {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// For example, a file holding the tables Copy and Notes is refused with "it holds the tables Copy,
// Notes". So is one whose Copy table lacks the url column.
Done CopyStore::checkIsCopyStore()
{
    // Nothing but the table of copies, our other tables and their indexes (or
    // nothing yet, in a store that was never written); a file that is not a
    // database fails here.
    const Outcome<QStringList> tables = texts("SELECT DISTINCT tbl_name FROM sqlite_master WHERE tbl_name NOT "
                                              "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY tbl_name;");
    if (!tables) {
        return Failure::refused(tables.failure().message);
    }
    if (tables->isEmpty()) {
        return {};
    }
    // If the column query fails, the table counts as having no columns, so the file is refused.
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
        return Failure::refused("it is not a store of copies: it holds the tables " + tables->join(", "));
    }
    return {};
}

// quick_check(1) reports at most one problem, and a single "ok" row when there is none.
Done CopyStore::checkIsIntact()
{
    Statement check(db_, "PRAGMA quick_check(1);");
    if (!check.ok() || sqlite3_step(check.get()) != SQLITE_ROW) {
        return Failure::refused(storeFailure().message);
    }
    const QString result = check.text(0);
    if (result != "ok") {
        return Failure::refused("it is damaged: " + result);
    }
    return {};
}

// Without a connection there is no error message to read, so the text is fixed.
Failure CopyStore::storeFailure() const
{
    return Failure::storage(db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory"));
}

// sqlite3_exec runs each statement of sql in turn, which the multi-statement kSchema needs.
Done CopyStore::exec(const char* sql)
{
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return storeFailure();
    }
    return {};
}

// Both bounds are inclusive. The parameters are numbered out of order: ?2 is the limit, and a
// negative limit means no limit in SQLite. With createdSince 100, createdUntil 200 and limit 3,
// copies at 150, 180, 200 and 210 give 200, 180, 150.
Outcome<QList<CopyRef>> CopyStore::fetchNewest(qint64 createdSince, int limit, qint64 createdUntil) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy"
                             " WHERE created BETWEEN ?1 AND ?3 ORDER BY created DESC LIMIT ?2;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, createdSince);
    statement.bind(2, qint64(limit));
    statement.bind(3, createdUntil);
    std::optional<QList<CopyRef>> copies = readCopies(statement);
    if (!copies) {
        return storeFailure();
    }
    return *std::move(copies);
}

// The range is half-open: a copy created exactly at end is left out, one at start is kept.
Outcome<QList<CopyRef>> CopyStore::fetchCreatedBetween(qint64 start, qint64 end) const
{
    QList<CopyRef> copies;
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy"
                             " WHERE created >= ?1 AND created < ?2 ORDER BY created DESC;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, start);
    statement.bind(2, end);
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        copies.append(std::make_shared<Copy>(readCopy(statement)));
    }
    if (status != SQLITE_DONE) {
        return storeFailure();
    }
    return copies;
}

// An empty optional means no copy is older than `before`; a copy created exactly at `before` does
// not count.
Outcome<std::optional<qint64>> CopyStore::newestCreatedBefore(qint64 before) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT created FROM Copy WHERE created < ?1 ORDER BY created DESC LIMIT 1;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, before);
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW:
        return std::optional(sqlite3_column_int64(statement.get(), 0));
    case SQLITE_DONE:
        return std::optional<qint64>();
    default:
        return storeFailure();
    }
}

// Walks copies newest first and stops without error at the first copy for which visit returns
// false. The lock is held for the whole walk, including while visit runs.
Done CopyStore::visitNewest(qint64 createdAtMost, const std::function<bool(const Copy&)>& visit) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy"
                             " WHERE created <= ?1 ORDER BY created DESC;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, createdAtMost);
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (!visit(readCopy(statement))) {
            return {};
        }
    }
    if (status != SQLITE_DONE) {
        return storeFailure();
    }
    return {};
}

Outcome<std::optional<Copy>> CopyStore::fetchCopy(const QString& md5) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy WHERE md5 = ?1 LIMIT 1;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, md5);
    switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW:
        return std::optional(readCopy(statement));
    case SQLITE_DONE:
        return std::optional<Copy>();
    default:
        return storeFailure();
    }
}

Outcome<int> CopyStore::countCopies(const QString& md5) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT COUNT(*) FROM Copy WHERE md5 = ?1;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, md5);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return storeFailure();
    }
    return sqlite3_column_int(statement.get(), 0);
}

// MAX over no matching rows gives NULL, which becomes an empty optional; for example, when none of
// the digests is stored.
Outcome<std::optional<qint64>> CopyStore::newestCreatedOf(const QStringList& digests) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT MAX(created) FROM Copy WHERE md5 IN (SELECT value FROM json_each(?1));");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, jsonList(digests));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        return storeFailure();
    }
    if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) {
        return std::optional<qint64>();
    }
    return std::optional(sqlite3_column_int64(statement.get(), 0));
}

Outcome<qint64> CopyStore::countAll() const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT COUNT(*) FROM Copy;");
    if (!statement.ok() || sqlite3_step(statement.get()) != SQLITE_ROW) {
        return storeFailure();
    }
    return sqlite3_column_int64(statement.get(), 0);
}

// Rows with a NULL or empty digest are left out.
Outcome<QStringList> CopyStore::allDigests() const
{
    return texts("SELECT md5 FROM Copy WHERE md5 IS NOT NULL AND md5 != '';");
}

// Old unpinned copies, oldest first, come first; then copies past the newest keepNewest, newest
// first, fill the remaining room. With limit 10, four aged digests leave room for six more, and
// digests already found are not counted twice.
Outcome<QStringList> CopyStore::digestsBeyondLimits(qint64 createdBefore, qint64 keepNewest, int limit) const
{
    const QMutexLocker lock(&use_);
    // Each limit walks the index on created from its own end; the count limit
    // skips the newest copies.
    QStringList digests;
    const auto collect = [&](const char* sql, qint64 bound) -> Done {
        Statement statement(db_, sql);
        if (!statement.ok()) {
            return storeFailure();
        }
        statement.bind(1, bound);
        // The room left: the limit minus the digests found so far.
        statement.bind(2, qint64(limit - digests.size()));
        int status;
        while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (const QString md5 = statement.text(0); !md5.isEmpty() && !digests.contains(md5)) {
                digests.append(md5);
            }
        }
        return status == SQLITE_DONE ? Done() : Done(storeFailure());
    };
    if (const Done aged = collect("SELECT md5 FROM Copy WHERE created < ?1 AND md5 NOT IN (SELECT md5 FROM Pin)"
                                  " ORDER BY created LIMIT ?2;",
                                  createdBefore);
        !aged) {
        return aged.failure();
    }
    // A negative keepNewest turns the count limit off.
    if (keepNewest >= 0 && digests.size() < limit) {
        // Skipping the newest copies reads only the index on created, unless
        // each one must be looked up among the pins: only when there are some.
        std::optional<bool> anyPinned;
        {
            Statement pins(db_, "SELECT EXISTS (SELECT 1 FROM Pin);");
            if (pins.ok() && sqlite3_step(pins.get()) == SQLITE_ROW) {
                anyPinned = sqlite3_column_int(pins.get(), 0) != 0;
            }
        }
        // An empty optional means the pin query failed.
        if (!anyPinned) {
            return storeFailure();
        }
        const Done counted =
            *anyPinned ? collect("SELECT md5 FROM Copy WHERE md5 NOT IN (SELECT md5 FROM Pin)"
                                 " ORDER BY created DESC LIMIT ?2 OFFSET ?1;",
                                 keepNewest)
                       : collect("SELECT md5 FROM Copy ORDER BY created DESC LIMIT ?2 OFFSET ?1;", keepNewest);
        if (!counted) {
            return counted.failure();
        }
    }
    return digests;
}

// Collects the first column of every row; any step error discards the partial list.
Outcome<QStringList> CopyStore::texts(const char* sql) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, sql);
    if (!statement.ok()) {
        return storeFailure();
    }
    QStringList texts;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        texts.append(statement.text(0));
    }
    if (status != SQLITE_DONE) {
        return storeFailure();
    }
    return texts;
}

// Every row with the digest is updated. A digest that matches no row still succeeds.
Done CopyStore::updateCreated(const QString& md5, qint64 created)
{
    if (Done allowed = mayWrite(); !allowed) {
        return allowed;
    }
    const QMutexLocker lock(&use_);
    Statement statement(db_, "UPDATE Copy SET created = ?1 WHERE md5 = ?2;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, created);
    statement.bind(2, md5);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return storeFailure();
    }
    return {};
}

// Returns how many copies were changed. With latest 1000, copies at 1200 and 900 leave one change,
// the 1200 copy now at 1000. sqlite3_changes is read under the same lock, right after this update.
Outcome<int> CopyStore::clampCreated(qint64 latest)
{
    if (Done allowed = mayWrite(); !allowed) {
        return allowed.failure();
    }
    const QMutexLocker lock(&use_);
    Statement statement(db_, "UPDATE Copy SET created = ?1 WHERE created > ?1;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, latest);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return storeFailure();
    }
    return sqlite3_changes(db_);
}

Done CopyStore::deleteCopies(const QStringList& digests, CloudDeletion cloud)
{
    // In one transaction, so that a copy never leaves without its pending deletion.
    return transaction([&] { return deleteCopiesInTransaction(digests, cloud); });
}

// The pins are read inside the same transaction as the deletion, so no copy pinned in between can
// be deleted. It returns the unpinned digests in input order, whether or not each was stored.
Outcome<QStringList> CopyStore::deleteUnpinnedCopies(const QStringList& digests, CloudDeletion cloud)
{
    QStringList unpinned;
    const Done deleted = transaction([&]() -> Done {
        Statement pins(db_, "SELECT md5 FROM Pin WHERE md5 IN (SELECT value FROM json_each(?1));");
        if (!pins.ok()) {
            return storeFailure();
        }
        pins.bind(1, jsonList(digests));
        QSet<QString> pinned;
        int status;
        while ((status = sqlite3_step(pins.get())) == SQLITE_ROW) {
            pinned.insert(pins.text(0));
        }
        if (status != SQLITE_DONE) {
            return storeFailure();
        }
        std::copy_if(digests.cbegin(), digests.cend(), std::back_inserter(unpinned),
                     [&](const QString& md5) { return !pinned.contains(md5); });
        return deleteCopiesInTransaction(unpinned, cloud);
    });
    if (!deleted) {
        return deleted.failure();
    }
    return unpinned;
}

// Takes neither mayWrite nor the lock: it must run inside transaction(). With Pending, each digest
// is kept as a pending deletion; otherwise only pending entries of change 1 for those digests are
// dropped. Pins go next, and the copies last.
Done CopyStore::deleteCopiesInTransaction(const QStringList& digests, CloudDeletion cloud)
{
    const Done pending = cloud == CloudDeletion::Pending ? keepPending(digests, CloudChange::Deletion)
                                                         : run("DELETE FROM CloudPending WHERE change = 1 AND md5 IN "
                                                               "(SELECT value FROM json_each(?1));",
                                                               digests);
    if (!pending) {
        return pending;
    }
    const Done unpinned = run("DELETE FROM Pin WHERE md5 IN (SELECT value FROM json_each(?1));", digests);
    if (!unpinned) {
        return unpinned;
    }
    return run("DELETE FROM Copy WHERE md5 IN (SELECT value FROM json_each(?1));", digests);
}

// The whole-store form of deleteCopiesInTransaction: with Pending, every stored non-empty digest
// gets change 2, overwriting any earlier change for it.
Done CopyStore::deleteAll(CloudDeletion cloud)
{
    return transaction([&] {
        const Done pending = cloud == CloudDeletion::Pending ? exec(
                                 "INSERT INTO CloudPending (md5, change) SELECT md5, 2 FROM Copy"
                                 " WHERE md5 IS NOT NULL AND md5 != '' ON CONFLICT(md5) DO UPDATE SET change = 2;")
                                                             : exec("DELETE FROM CloudPending WHERE change = 1;");
        if (!pending) {
            return pending;
        }
        const Done unpinned = exec("DELETE FROM Pin;");
        return unpinned ? exec("DELETE FROM Copy;") : unpinned;
    });
}

// Only digests that are stored get pinned. A copy that is already pinned keeps its first time.
Done CopyStore::pin(const QStringList& digests, qint64 at)
{
    return transaction([&] {
        return run("INSERT INTO Pin (md5, pinned) SELECT md5, ?2 FROM Copy"
                   " WHERE md5 IN (SELECT value FROM json_each(?1)) ON CONFLICT(md5) DO NOTHING;",
                   digests, at);
    });
}

Done CopyStore::unpin(const QStringList& digests)
{
    return transaction([&] { return run("DELETE FROM Pin WHERE md5 IN (SELECT value FROM json_each(?1));", digests); });
}

// The latest pin time comes first; pins with equal times are ordered newest row first.
Outcome<QStringList> CopyStore::pinnedDigests() const
{
    return texts("SELECT md5 FROM Pin ORDER BY pinned DESC, rowid DESC;");
}

Outcome<QList<CopyRef>> CopyStore::fetchPinnedBefore(qint64 createdBefore) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT content, created, curl, md5, url FROM Copy"
                             " WHERE created < ?1 AND md5 IN (SELECT md5 FROM Pin) ORDER BY created DESC;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, createdBefore);
    std::optional<QList<CopyRef>> copies = readCopies(statement);
    if (!copies) {
        return storeFailure();
    }
    return *std::move(copies);
}

// TRUNCATE copies the whole log into the file and empties it; while readers block this, it waits
// out the busy timeout and then fails.
Done CopyStore::checkpoint()
{
    // Not while the file may be damaged: the log would be copied into it.
    if (Done allowed = mayWrite(); !allowed) {
        return allowed;
    }
    const QMutexLocker lock(&use_);
    int logFrames = 0;
    int copiedFrames = 0;
    const int status = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copiedFrames);
    if (status != SQLITE_OK) {
        return storeFailure();
    }
    return {};
}

Done CopyStore::addPendingUploads(const QStringList& digests)
{
    if (Done allowed = mayWrite(); !allowed) {
        return allowed;
    }
    const QMutexLocker lock(&use_);
    // keepPending takes no lock, so this caller holds it.
    return keepPending(digests, CloudChange::Upload);
}

// The digests are not checked against Copy. A later change replaces an earlier one for the same
// digest. SQLite requires a WHERE clause in an INSERT ... SELECT that has an upsert, hence "WHERE
// true".
Done CopyStore::keepPending(const QStringList& digests, CloudChange change)
{
    return run("INSERT INTO CloudPending (md5, change) SELECT value, ?2 FROM json_each(?1) WHERE true"
               " ON CONFLICT(md5) DO UPDATE SET change = excluded.change;",
               digests, qint64(change));
}

// Entries come in rowid order. An entry changed by an upsert keeps its row, so it keeps its place.
// Any value other than Deletion is reported as Upload.
Outcome<QList<CopyStore::PendingChange>> CopyStore::pendingChanges(int limit) const
{
    const QMutexLocker lock(&use_);
    Statement statement(db_, "SELECT md5, change FROM CloudPending ORDER BY rowid LIMIT ?1;");
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, qint64(limit));
    QList<PendingChange> changes;
    int status;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        const bool deletion = sqlite3_column_int(statement.get(), 1) == int(CloudChange::Deletion);
        changes.append({statement.text(0), deletion ? CloudChange::Deletion : CloudChange::Upload});
    }
    if (status != SQLITE_DONE) {
        return storeFailure();
    }
    return changes;
}

Outcome<QStringList> CopyStore::pendingDeletions() const
{
    return texts("SELECT md5 FROM CloudPending WHERE change = 2;");
}

Done CopyStore::confirmPending(const QStringList& digests, CloudChange change)
{
    if (Done allowed = mayWrite(); !allowed) {
        return allowed;
    }
    const QMutexLocker lock(&use_);
    // Only entries still holding this change are removed. If a deletion replaced an upload after
    // it was read, confirming the upload leaves the deletion pending.
    return run("DELETE FROM CloudPending WHERE change = ?2 AND md5 IN (SELECT value FROM json_each(?1));", digests,
               qint64(change));
}

// Binds the digest list as ?1 and, when given, the number as ?2. It expects one step with no rows,
// and does not lock, so callers must.
Done CopyStore::run(const char* sql, const QStringList& digests, std::optional<qint64> number)
{
    Statement statement(db_, sql);
    if (!statement.ok()) {
        return storeFailure();
    }
    statement.bind(1, jsonList(digests));
    if (number) {
        statement.bind(2, *number);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return storeFailure();
    }
    return {};
}

// mayWrite is awaited before use_ is taken, so waiting for a verdict blocks no reader. The work
// then runs under use_ and must use only helpers that do not lock.
Done CopyStore::transaction(const std::function<Done()>& work)
{
    Done done = mayWrite();
    if (!done) {
        return done;
    }
    const QMutexLocker lock(&use_);
    // IMMEDIATE takes the write lock at once, waiting out the busy timeout, so the reads inside
    // the work see what is then written.
    done = exec("BEGIN IMMEDIATE;");
    if (!done) {
        return done;
    }
    done = work();
    if (done) {
        done = exec("COMMIT;");
    }
    // A commit that failed (a full disk) may leave the transaction open, and
    // then every later write would fail too. The first failure is the one told.
    if (!done && !sqlite3_get_autocommit(db_)) {
        (void)exec("ROLLBACK;");
    }
    return done;
}

// Returns the digests that were not stored: already present, or skipped as pending deletions. For
// example, a new A and an already stored B give [B]. If the transaction fails, nothing is returned
// but the failure.
Outcome<QStringList> CopyStore::insertCopies(const QList<Copy>& copies, PendingDeletion deleted)
{
    QStringList notStored;
    const Done done = transaction([&]() -> Done {
        // A row comes back for each copy stored new, none for a digest already
        // there or skipped; the deletion is looked up in the same transaction.
        Statement statement(db_,
                            "INSERT INTO Copy (content, created, curl, md5, url) SELECT ?1, ?2, ?3, ?4, ?5"
                            " WHERE ?6 = 0 OR NOT EXISTS (SELECT 1 FROM CloudPending WHERE md5 = ?4 AND change = 2)"
                            " ON CONFLICT(md5) DO NOTHING RETURNING id;");
        if (!statement.ok()) {
            return storeFailure();
        }
        for (const Copy& copy : copies) {
            // Each copy reuses the statement; the reset makes it runnable again, and all six
            // parameters are bound anew.
            sqlite3_reset(statement.get());
            statement.bind(1, copy.content);
            statement.bind(2, copy.created);
            statement.bind(3, copy.curl);
            statement.bind(4, copy.md5);
            statement.bind(5, copy.url);
            // With Skip, ?6 is 1, so a copy whose digest has a pending change 2 is not inserted.
            // Otherwise ?6 is 0 and the lookup is bypassed.
            statement.bind(6, qint64(deleted == PendingDeletion::Skip));
            // An inserted row gives one ROW and then DONE. DONE at once means nothing was
            // inserted.
            int status = sqlite3_step(statement.get());
            if (status == SQLITE_DONE) {
                notStored.append(copy.md5);
            } else if (status == SQLITE_ROW) {
                status = sqlite3_step(statement.get());
            }
            if (status != SQLITE_DONE) {
                return storeFailure();
            }
        }
        return {};
    });
    if (!done) {
        return done.failure();
    }
    return notStored;
}
