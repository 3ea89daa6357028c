/*
 * Wraps another CloudDatabase so that "Copy" and "Deletion" records are sealed on the way up and
 * opened on the way down, while every other call and record type goes straight through to the
 * wrapped server. On the way out, digest names become keyed names from the cipher. engineNames_
 * maps each keyed name back, so that pages, signals and refused records carry the name the engine
 * used; mutex_ guards that map, the work folder and the digest callback. modifyRecords dates each
 * record by server time, seals it and matches the server's answers back to the engine's records.
 * query and fetchRecords add the box to the asked-for keys and open what comes back.
 */
#include "sync/EncryptedCloudDatabase.h"

#include "core/Copy.h"
#include "core/Variables.h"
#include "base/Logging.h"
#include "sync/CloudSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace {
// The field that holds a sealed record's own fields.
const QString kBox = QStringLiteral("box");
// Names the engine met are remembered up to this many; then the list starts over.
constexpr qsizetype kMaxRememberedNames = 200000;
// Used only by setAssetSizeLimit to allow for a sealed file's growth: one header per file and one
// tag per slice.
constexpr qint64 kStreamHeaderBytes = 24;
constexpr qint64 kSliceTagBytes = 17;

// A file of our own, removed when the last copy of its asset is gone.
std::optional<CloudAsset> newFileAsset(const QString& folder, const std::function<bool(const QString&)>& write)
{
    // The XXXXXX is replaced to make the name unique in folder; auto-remove is off so the file
    // outlives this object, and from then on the returned asset's deleter owns its removal.
    QTemporaryFile reserved(QDir(folder).filePath("sealed-XXXXXX"));
    reserved.setAutoRemove(false);
    if (!reserved.open()) {
        return std::nullopt;
    }
    // The name is only known once open() succeeds; closing releases the handle so that write can
    // open the path itself.
    const QString path = reserved.fileName();
    reserved.close();
    if (!write(path)) {
        // No asset exists yet to remove a half-written file, so it is removed here.
        QFile::remove(path);
        return std::nullopt;
    }
    // The shared_ptr holds no object, only the deleter, so its reference count alone decides when
    // the file goes.
    return CloudAsset{path, std::shared_ptr<const void>(nullptr, [path](const void*) { QFile::remove(path); }), 0,
                      true};
}

// The prefix of every deletion name, built as the deletion name of an empty digest; serverName
// strips it to reach the digest behind it.
QString deletionPrefix()
{
    return CloudSync::deletionRecordName(QString());
}
} // namespace

EncryptedCloudDatabase::EncryptedCloudDatabase(std::shared_ptr<CloudDatabase> server,
                                               std::shared_ptr<const RecordCipher> cipher, QObject* parent)
    : CloudDatabase(parent), server_(std::move(server)), cipher_(std::move(cipher)), workFolder_(QDir::tempPath())
{
    // Direct connections re-emit these signals synchronously, on the thread where the server emits
    // them.
    connect(server_.get(), &CloudDatabase::accountChanged, this, &CloudDatabase::accountChanged, Qt::DirectConnection);
    connect(server_.get(), &CloudDatabase::recordsMissed, this, &CloudDatabase::recordsMissed, Qt::DirectConnection);
    connect(server_.get(), &CloudDatabase::signInRefused, this, &CloudDatabase::signInRefused, Qt::DirectConnection);
    connect(
        server_.get(), &CloudDatabase::recordsAdded, this,
        [this](const QStringList& names) {
            // Names from the server are turned back into engine names before being passed on; an
            // unknown name is remembered as itself.
            QStringList known;
            for (const QString& name : names) {
                known.append(engineName(name));
            }
            emit recordsAdded(known);
        },
        Qt::DirectConnection);
}

void EncryptedCloudDatabase::setKnownDigests(std::function<QStringList()> digests)
{
    const QMutexLocker lock(&mutex_);
    // Read by learnKnownDigests under the same mutex.
    knownDigests_ = std::move(digests);
}

void EncryptedCloudDatabase::setWorkFolder(const QString& folder)
{
    const QMutexLocker lock(&mutex_);
    workFolder_ = folder;
}

bool EncryptedCloudDatabase::isSealedType(const QString& recordType) const
{
    const Variables& g = Variables::shared();
    // Only these two types are sealed; every other record passes unchanged through seal, open,
    // query and serverKeys.
    return recordType == g.recordCopy || recordType == g.recordDeletion;
}

QString EncryptedCloudDatabase::serverName(const QString& name)
{
    // The keyed name is cipher_->recordName of the digest, so the server never sees the digest. A
    // deletion keeps its plain prefix: prefix + D becomes prefix + recordName(D). The pair is
    // stored so that engineName can reverse it.
    const QMutexLocker lock(&mutex_);
    // A server name the engine was given back as it is.
    if (engineNames_.value(name) == name) {
        return name;
    }
    const bool deletion = name.startsWith(deletionPrefix());
    const QString md5 = deletion ? name.mid(deletionPrefix().size()) : name;
    // A name that is not a digest passes unchanged and is not remembered.
    if (!isDigest(md5)) {
        return name;
    }
    const QString keyed = (deletion ? deletionPrefix() : QString()) + cipher_->recordName(md5);
    // A full map is emptied, not pruned; a forgotten name then comes back as the server has it
    // until learnKnownDigests or a new serverName call stores it again.
    if (engineNames_.size() >= kMaxRememberedNames) {
        engineNames_.clear();
    }
    engineNames_.insert(keyed, name);
    return keyed;
}

// An unknown server name is stored as its own engine name, so the check at the top of serverName
// later hands it back unchanged.
QString EncryptedCloudDatabase::engineName(const QString& name)
{
    const QMutexLocker lock(&mutex_);
    if (const auto found = engineNames_.constFind(name); found != engineNames_.cend()) {
        return *found;
    }
    if (engineNames_.size() >= kMaxRememberedNames) {
        engineNames_.clear();
    }
    engineNames_.insert(name, name);
    return name;
}

void EncryptedCloudDatabase::learnKnownDigests()
{
    // The callback is copied under the lock and called outside it: serverName locks mutex_ again,
    // and QMutex is not recursive.
    std::function<QStringList()> digests;
    {
        const QMutexLocker lock(&mutex_);
        digests = knownDigests_;
    }
    if (!digests) {
        return;
    }
    for (const QString& md5 : digests()) {
        // Called only for its side effect of filling engineNames_.
        serverName(md5);
    }
}

std::optional<QStringList> EncryptedCloudDatabase::serverKeys(const QString& recordType,
                                                              const std::optional<QStringList>& keys) const
{
    // No list means all fields and an empty list means names only, so both pass unchanged. A
    // non-empty list gains the box, because the asked-for fields other than files are inside it.
    if (!isSealedType(recordType) || !keys || keys->isEmpty()) {
        return keys;
    }
    // Fields other than files live in the box.
    return QStringList(*keys) << kBox;
}

// Returns nullopt as soon as one file fails to encrypt. Files already sealed are dropped with
// sealed, and their deleters remove them.
std::optional<CloudRecord> EncryptedCloudDatabase::seal(const CloudRecord& record, qint64 arrival)
{
    if (!isSealedType(record.recordType)) {
        return record;
    }
    CloudRecord sealed;
    sealed.recordType = record.recordType;
    // The keyed name is fixed first, because the box and every file are sealed against it.
    sealed.recordName = serverName(record.recordName);
    QJsonObject box;
    QString folder;
    {
        const QMutexLocker lock(&mutex_);
        folder = workFolder_;
    }
    for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
        if (const auto* number = std::get_if<qint64>(&it.value())) {
            box.insert(it.key(), *number);
        } else if (const auto* text = std::get_if<QString>(&it.value())) {
            box.insert(it.key(), *text);
        } else {
            // Anything that is neither a number nor a string is taken to be an asset.
            const CloudAsset& plain = std::get<CloudAsset>(it.value());
            const std::optional<CloudAsset> file = newFileAsset(folder, [&](const QString& path) {
                return cipher_->encryptFile(plain.filePath, path, sealed.recordName, it.key());
            });
            if (!file) {
                return std::nullopt;
            }
            sealed.fields.insert(it.key(), *file);
        }
    }
    const QByteArray plain = QJsonDocument(box).toJson(QJsonDocument::Compact);
    // The box is sealed with the type and keyed name and stored as base64 text, because the field
    // holds a string.
    sealed.fields.insert(kBox,
                         QString::fromLatin1(cipher_->seal(sealed.recordType, sealed.recordName, plain).toBase64()));
    // Set outside the box, so "created" on the server is the arrival time and a "created" of the
    // record's own stays sealed.
    sealed.fields.insert("created", arrival);
    return sealed;
}

CloudRecord EncryptedCloudDatabase::open(const CloudRecord& record)
{
    if (!isSealedType(record.recordType)) {
        return record;
    }
    // A refused record keeps its type and engine name but loses every field.
    const auto refuse = [&](const char* why) {
        qCWarning(lcSync).noquote() << QString("refused the cloud record %1: %2").arg(record.recordName, why);
        return CloudRecord{record.recordType, engineName(record.recordName), {}};
    };
    const std::optional<QString> box = record.string(kBox);
    if (!box) {
        return refuse("it is not encrypted");
    }
    const QByteArray::FromBase64Result sealed =
        QByteArray::fromBase64Encoding(box->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const std::optional<QByteArray> plain =
        sealed ? cipher_->open(record.recordType, record.recordName, *sealed) : std::nullopt;
    if (!plain) {
        return refuse("it does not open with this account's key");
    }
    // Invalid JSON yields an empty object, so md5 stays empty and the digest check below refuses
    // the record.
    const QJsonObject fields = QJsonDocument::fromJson(*plain).object();
    CloudRecord opened;
    opened.recordType = record.recordType;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->isString()) {
            opened.fields.insert(it.key(), it->toString());
        } else if (it->isDouble()) {
            opened.fields.insert(it.key(), it->toInteger());
        }
    }
    // The engine name is rebuilt from the sealed md5, not taken from the server.
    const QString md5 = opened.string("md5").value_or(QString());
    opened.recordName = record.recordType == Variables::shared().recordCopy ? md5 : CloudSync::deletionRecordName(md5);
    // Sealed by a holder of the key, but under another copy's name.
    if (!isDigest(md5) || serverName(opened.recordName) != record.recordName) {
        return refuse("its name is not its content's");
    }
    for (auto it = record.fields.begin(); it != record.fields.end(); ++it) {
        const auto* file = std::get_if<CloudAsset>(&it.value());
        if (!file) {
            continue;
        }
        // A file left on the server has nothing local to decrypt. Any other file is decrypted into
        // a new file beside the downloaded one, bound to the server name and field key just as
        // seal bound it.
        if (file->isLeftOnServer()) {
            opened.fields.insert(it.key(), *file);
            continue;
        }
        const std::optional<CloudAsset> decrypted =
            newFileAsset(QFileInfo(file->filePath).path(), [&](const QString& path) {
                return cipher_->decryptFile(file->filePath, path, record.recordName, it.key());
            });
        if (!decrypted) {
            return refuse("a file of it does not open with this account's key");
        }
        opened.fields.insert(it.key(), *decrypted);
    }
    return opened;
}

QList<CloudRecord> EncryptedCloudDatabase::openAll(const QList<CloudRecord>& records, bool namesOnly)
{
    QList<CloudRecord> opened;
    opened.reserve(records.size());
    // With names only, no bodies arrive and records are only renamed. If any name is unmapped, the
    // known digests are learned once first, so the engine sees its own names rather than keyed
    // ones.
    if (namesOnly) {
        const bool unknown = std::any_of(records.begin(), records.end(), [this](const CloudRecord& record) {
            const QMutexLocker lock(&mutex_);
            return !engineNames_.contains(record.recordName);
        });
        if (unknown) {
            learnKnownDigests();
        }
        for (const CloudRecord& record : records) {
            opened.append({record.recordType, engineName(record.recordName), {}});
        }
        return opened;
    }
    for (const CloudRecord& record : records) {
        opened.append(open(record));
    }
    return opened;
}

QString EncryptedCloudDatabase::description() const
{
    return server_->description();
}

CloudAccountStatus EncryptedCloudDatabase::accountStatus(std::optional<CloudError>* error)
{
    return server_->accountStatus(error);
}

std::optional<qint64> EncryptedCloudDatabase::serverTime(const CloudCancelFlag& cancel,
                                                         std::optional<CloudError>* error)
{
    return server_->serverTime(cancel, error);
}

std::optional<QString> EncryptedCloudDatabase::userRecordName(std::optional<CloudError>* error)
{
    return server_->userRecordName(error);
}

CloudQueryPage EncryptedCloudDatabase::query(const CloudQuery& query, const std::optional<CloudCursor>& from,
                                             const std::optional<QStringList>& desiredKeys, int resultsLimit,
                                             const CloudCancelFlag& cancel)
{
    // A continued query takes its type from its cursor.
    const QString& type = from ? from->query.recordType : query.recordType;
    CloudQueryPage page = server_->query(query, from, serverKeys(type, desiredKeys), resultsLimit, cancel);
    if (isSealedType(type)) {
        // An empty key list asks for names only.
        page.records = openAll(page.records, desiredKeys && desiredKeys->isEmpty());
    }
    return page;
}

CloudQueryPage EncryptedCloudDatabase::fetchRecords(const QStringList& recordNames,
                                                    const std::optional<QStringList>& desiredKeys,
                                                    const CloudCancelFlag& cancel)
{
    QStringList names;
    for (const QString& name : recordNames) {
        names.append(serverName(name));
    }
    // Only "Copy" records are fetched by name.
    CloudQueryPage page = server_->fetchRecords(names, serverKeys(Variables::shared().recordCopy, desiredKeys), cancel);
    page.records = openAll(page.records, desiredKeys && desiredKeys->isEmpty());
    return page;
}

CloudModifyResult EncryptedCloudDatabase::modifyRecords(const QList<CloudRecord>& recordsToSave,
                                                        const QStringList& recordNamesToDelete,
                                                        const CloudCancelFlag& cancel)
{
    // Records are dated by their arrival, the copy's own date travels sealed.
    qint64 arrival = QDateTime::currentSecsSinceEpoch();
    // Server time is asked for only when something is saved. If asking fails, the whole call fails
    // with no per-record results. Without an answer the local clock stays in use; 5123 ms becomes
    // 5 s.
    if (!recordsToSave.isEmpty()) {
        std::optional<CloudError> error;
        const std::optional<qint64> serverMsecs = server_->serverTime(cancel, &error);
        if (error) {
            return {{}, error};
        }
        if (serverMsecs) {
            arrival = *serverMsecs / 1000;
        }
    }
    QList<CloudRecord> sealed;
    QList<qsizetype> sealedIndex; // per record to save: its place in `sealed`, or -1
    for (const CloudRecord& record : recordsToSave) {
        std::optional<CloudRecord> one = seal(record, arrival);
        // A record that fails to seal is left out of the server call but still gets its own failed
        // result below.
        sealedIndex.append(one ? sealed.size() : -1);
        if (one) {
            sealed.append(std::move(*one));
        }
    }
    QStringList names;
    for (const QString& name : recordNamesToDelete) {
        names.append(serverName(name));
    }
    // The server answers the sealed saves first, then the deletions, which is why deletion i is
    // looked up at sealed.size() + i.
    const CloudModifyResult answer = server_->modifyRecords(sealed, names, cancel);
    CloudModifyResult result;
    result.error = answer.error;
    // A short answer is padded with the call's overall error, so missing results take on that
    // error.
    const auto answerAt = [&answer](qsizetype index) {
        return index < answer.records.size() ? answer.records[index] : CloudRecordResult{{}, {}, answer.error};
    };
    for (qsizetype i = 0; i < recordsToSave.size(); ++i) {
        const CloudRecord& record = recordsToSave[i];
        if (sealedIndex[i] < 0) {
            result.records.append({record.recordName,
                                   {},
                                   CloudError{CloudErrorCode::InternalError, "the record could not be encrypted", {}}});
            continue;
        }
        const CloudRecordResult one = answerAt(sealedIndex[i]);
        // On success the engine gets back its own plain record, not the sealed copy.
        result.records.append({record.recordName, one.error ? std::nullopt : std::optional(record), one.error});
    }
    for (qsizetype i = 0; i < recordNamesToDelete.size(); ++i) {
        result.records.append({recordNamesToDelete[i], {}, answerAt(sealed.size() + i).error});
    }
    return result;
}

void EncryptedCloudDatabase::setWatching(bool on)
{
    server_->setWatching(on);
}

// Non-positive limits pass unchanged. For a limit of exactly three slices, overhead is 24 + 17 ×
// (3 + 1) = 92 bytes.
void EncryptedCloudDatabase::setAssetSizeLimit(qint64 bytes)
{
    // A sealed file is a little larger than its plain bytes.
    const qint64 overhead = kStreamHeaderBytes + kSliceTagBytes * (bytes / RecordCipher::fileSliceBytes + 1);
    server_->setAssetSizeLimit(bytes > 0 ? bytes + overhead : bytes);
}
