#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The signed-in account as the cloud database sees it.
enum class CloudAccountStatus { CouldNotDetermine = 0, Available = 1, Restricted = 2, NoAccount = 3 };

// The codes a failed cloud request carries. The sync engine aborts on some of
// them and retries the others when the error names a retry interval.
namespace CloudErrorCode {
constexpr int InternalError = 1;
constexpr int PartialFailure = 2;
constexpr int NetworkUnavailable = 3;
constexpr int NetworkFailure = 4;
constexpr int ServiceUnavailable = 6;
constexpr int RequestRateLimited = 7;
constexpr int NotAuthenticated = 9;
constexpr int PermissionFailure = 10;
constexpr int UnknownItem = 11;
constexpr int InvalidArguments = 12;
constexpr int ServerRecordChanged = 14;
constexpr int ServerRejectedRequest = 15;
constexpr int ConstraintViolation = 19;
constexpr int OperationCancelled = 20;
constexpr int ZoneBusy = 23;
constexpr int QuotaExceeded = 25;
constexpr int LimitExceeded = 27;
} // namespace CloudErrorCode

struct CloudError {
    // The key of `userInfo` that holds the number of seconds after which the
    // request may be tried again; transient failures carry it.
    static constexpr const char* retryAfterKey = "RetryAfter";

    int code = 0;
    QString description; // never holds credentials
    QVariantMap userInfo;
};

// A file that travels with a record. An asset of a downloaded record is a
// temporary file that lives as long as some copy of the asset does, or, when
// the file was larger than the database's asset size limit, no file at all:
// an empty path and the size it has on the server.
struct CloudAsset {
    QString filePath;
    std::shared_ptr<const void> keepAlive;
    qint64 leftOnServerBytes = 0;
    // The file is the download's own: whoever stores it may move it instead of
    // copying it.
    bool movable = false;

    bool isLeftOnServer() const { return filePath.isEmpty(); }
};

using CloudValue = std::variant<qint64, QString, CloudAsset>;

struct CloudRecord {
    QString recordType;
    // Empty for a new record whose name the database assigns when it is saved.
    QString recordName;
    QMap<QString, CloudValue> fields;

    std::optional<qint64> integer(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<CloudAsset> asset(const QString& key) const;
};

// "key == value" or "key >= value" on one field.
struct CloudPredicate {
    enum class Comparison { Equal, GreaterOrEqual };
    QString key;
    Comparison comparison = Comparison::Equal;
    CloudValue value;
};

struct CloudQuery {
    QString recordType;
    CloudPredicate predicate;
    // Records come newest first by this integer field; unsorted when empty.
    QString sortDescendingBy;
};

// Where the next page of a query starts. Opaque to everyone but the database
// that made it.
struct CloudCursor {
    CloudQuery query;
    QByteArray position;
};

struct CloudQueryPage {
    QList<CloudRecord> records;
    std::optional<CloudCursor> cursor; // set when more records follow
    std::optional<CloudError> error;   // set when the request failed; nothing else is
};

struct CloudRecordResult {
    QString recordName;
    std::optional<CloudRecord> record; // a saved record as stored (with its name)
    std::optional<CloudError> error;
};

struct CloudModifyResult {
    QList<CloudRecordResult> records; // one per record to save, then one per name to delete
    std::optional<CloudError> error;  // set when the request as a whole failed
};

// Set by whoever gave up on a request; a database checks it and answers
// OperationCancelled as soon as it can.
struct CloudCancelFlag {
    std::atomic<bool> cancelled{false};
};

// One account's private cloud database. Every call blocks and may come from
// any thread, several at once; the sync engine makes them on its cloud queue.
// A database never throws: failures come back as errors.
class CloudDatabase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // For log lines; never holds credentials.
    virtual QString description() const = 0;

    virtual CloudAccountStatus accountStatus(std::optional<CloudError>* error) = 0;
    // The server's clock, in milliseconds since 1970; none, without an error,
    // from a database that keeps no time of its own.
    virtual std::optional<qint64> serverTime(const CloudCancelFlag& cancel, std::optional<CloudError>* error) = 0;
    // The name that stands for the signed-in account; none on failure.
    virtual std::optional<QString> userRecordName(std::optional<CloudError>* error) = 0;

    // One page of a query, or of the query a cursor continues. `desiredKeys`
    // limits the fields fetched (none: all); `resultsLimit` 0 is the
    // database's own page size.
    virtual CloudQueryPage query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                                 const std::optional<QStringList>& desiredKeys, int resultsLimit,
                                 const CloudCancelFlag& cancel) = 0;
    // The named records that exist, in any order; names that do not exist are
    // left out.
    virtual CloudQueryPage fetchRecords(const QStringList& recordNames, const std::optional<QStringList>& desiredKeys,
                                        const CloudCancelFlag& cancel) = 0;
    // Saves records (a record whose name exists replaces it; an unnamed one
    // gets a name) and deletes records by name, each with its own result.
    virtual CloudModifyResult modifyRecords(const QList<CloudRecord>& recordsToSave,
                                            const QStringList& recordNamesToDelete, const CloudCancelFlag& cancel) = 0;

    // Whether the database tells of records that other computers save
    // (recordsAdded, recordsMissed): off until turned on, as it may keep a
    // connection and a thread busy. A database that cannot tell ignores it.
    virtual void setWatching(bool on) { Q_UNUSED(on); }
    // Files of downloaded records larger than this many bytes are left on the
    // server (see CloudAsset); none are until it is set. Any thread.
    virtual void setAssetSizeLimit(qint64 bytes) { Q_UNUSED(bytes); }
    // The digests the engine knows (stored here, or deleted and waiting to be
    // deleted in the cloud): a database that names records otherwise reads
    // them to tell the engine's names. Any thread.
    virtual void setKnownDigests(std::function<QStringList()> digests) { Q_UNUSED(digests); }

signals:
    // The signed-in account may have changed. Any thread.
    void accountChanged();
    // "Copy" records were saved to this account by another connection (another
    // computer). Any thread; none may be missed silently: after a lost
    // connection the database emits recordsMissed() instead.
    void recordsAdded(const QStringList& recordNames);
    // Notifications may have been lost (the connection that receives them
    // dropped and came back); a full fetch makes up for them.
    void recordsMissed();
    // The server refused the sign-in (a wrong or expired password): said once
    // for each run of refusals, with the reason (never credentials). Any thread.
    void signInRefused(const QString& problem);
};
