/*
 * Serves the session-bus interface on the main thread. Each slot hands its work to whenAdmitted,
 * which delays the reply, asks the bus whether the caller is this user's and then runs the work;
 * the work answers or refuses through Call. History signals are relayed as CopyAdded, CopyBumped
 * and CopyDeleted, and changes of Count and Paused go out as property changes. A page is filled
 * from the loaded lists first, then from the store on the private context, with the answer queued
 * on q0. An added copy is answered with its digest once the lists hold it, which pendingTimer_
 * polls until a deadline.
 */
#include "shell/QuilloService.h"

#include "core/TextBounds.h"
#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "sync/CloudEncryption.h"
#include "windows/CopySearch.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {
// How long an added text may take to reach the lists, and how often that is looked at.
constexpr qint64 kAddedTextMsecs = 10000;
// Together: a pending text is looked at up to about 500 times (10000 / 20) before it is refused.
constexpr int kAddedTextCheckMsecs = 20;

// The first `units` UTF-16 units of a text, never half of a pair.
QString cut(const QString& text, qsizetype units)
{
    if (text.size() <= units) {
        return text;
    }
    // Example: with units 4 and a high surrogate as the 4th unit, 3 units come back, so the pair
    // is left out whole.
    return text.left(text.at(units - 1).isHighSurrogate() ? units - 1 : units);
}

QString kindOf(const Copy& copy)
{
    // Every copy gets one of three kinds (text, image or file), which signals, rows and Get all
    // carry.
    if (copy.isText()) {
        return "text";
    }
    // Picture data is cached under its digest and keeps the cached file, or the
    // address it came from, as its source; a file keeps where it was copied from.
    return copy.url == copy.curl || copy.url.contains("://") ? "image" : "file";
}

// What a signal says of a copy: its kind and the start of its text; nothing
// of a copy known by its digest alone.
QStringList kindAndSummary(const Copy& copy)
{
    // Both strings stay in the list, so callers can read at(0) and at(1) in every case.
    if (copy.content.isEmpty() && copy.url.isEmpty()) {
        return {QString(), QString()};
    }
    // Example: a 300-unit text gives its first 256 units as the summary.
    return {kindOf(copy), cut(copy.content, QuilloService::maxSummaryUnits)};
}
} // namespace

QuilloService::QuilloService(TaskManager& taskManager, AppDelegate& delegate, QObject* parent)
    : QObject(parent), tm(taskManager), delegate_(delegate)
{
    // The poll timer repeats. It runs until answerAddedTexts empties the pending list and stops
    // it.
    pendingTimer_.setInterval(kAddedTextCheckMsecs);
    connect(&pendingTimer_, &QTimer::timeout, this, &QuilloService::answerAddedTexts);
    // A zero-interval single shot: several history changes in one turn of the event loop restart
    // it, and give a single announceCount once the loop is free.
    countTimer_.setSingleShot(true);
    countTimer_.setInterval(0);
    connect(&countTimer_, &QTimer::timeout, this, &QuilloService::announceCount);

    // Each added copy is signalled on its own; Count is asked for once per batch.
    connect(&tm.history(), &CopyHistory::copiesAdded, this, [this](const QList<CopyRef>& copies) {
        for (const CopyRef& copy : copies) {
            const QStringList said = kindAndSummary(*copy);
            emit CopyAdded(copy->md5, said.at(0), said.at(1));
        }
        countMayHaveChanged();
    });
    // A bump asks for no Count check.
    connect(&tm.history(), &CopyHistory::copyBumped, this, [this](const CopyRef& copy) {
        const QStringList said = kindAndSummary(*copy);
        emit CopyBumped(copy->md5, said.at(0), said.at(1));
    });
    // Deleted copies come by value. One known only by its digest gives empty kind and summary.
    connect(&tm.history(), &CopyHistory::copiesDeleted, this, [this](const QList<::Copy>& copies) {
        for (const ::Copy& copy : copies) {
            const QStringList said = kindAndSummary(copy);
            emit CopyDeleted(copy.md5, said.at(0), said.at(1));
        }
        countMayHaveChanged();
    });
    connect(&tm.capturePause, &CapturePause::changed, this, &QuilloService::announcePaused);
}

qint64 QuilloService::count()
{
    // A failed count keeps the last known value; before any read succeeds, 0 is answered.
    if (const Outcome<qint64> counted = tm.managedObjectContext().countAll()) {
        knownCount_ = *counted;
    }
    return knownCount_.value_or(0);
}

QString QuilloService::version()
{
    // Fixed when the program is built, which fits the CONSTANT property.
    return QUILLO_VERSION;
}

bool QuilloService::paused() const
{
    return tm.capturePause.isPaused();
}

void QuilloService::announcePaused()
{
    // Only a real change is announced. announcedPaused_ starts false, so a first check that finds
    // capture running says nothing.
    const bool now = paused();
    if (announcedPaused_ != now) {
        announcedPaused_ = now;
        QuilloBus::announcePropertiesChanged({{"Paused", now}});
    }
}

void QuilloService::countMayHaveChanged()
{
    // Restarting the zero-interval timer folds many calls in one turn into one announcement.
    countTimer_.start();
}

void QuilloService::announceCount()
{
    // count() reads the store here. When the read fails, the last known count is compared instead.
    const qint64 now = count();
    if (announcedCount_ == now) {
        return;
    }
    announcedCount_ = now;
    QuilloBus::announcePropertiesChanged({{"Count", now}});
}

CopyRow QuilloService::rowOf(const ::Copy& copy)
{
    const QString text = cut(copy.content, maxTextUnits);
    // The flag is true only when cut dropped units. Example: a 5000-unit text gives 4096 units and
    // true, while a text of exactly 4096 gives false.
    return {{copy.md5, kindOf(copy), text, copy.created}, text.size() < copy.content.size()};
}

CopyContent QuilloService::contentOf(const ::Copy& copy)
{
    if (copy.isText()) {
        // A text goes as UTF-8 bytes with no path; any other copy goes with its curl as the path
        // and no bytes.
        return {kindOf(copy), copy.content.toUtf8(), {}};
    }
    return {kindOf(copy), {}, copy.curl};
}

// Words are split and folded once here, so each take only compares.
MatchingPage::MatchingPage(const QStringList& words, uint offset, uint limit)
    : folded_(CopySearch::folded(CopySearch::words(words))), toSkip_(offset), limit_(limit)
{
}

bool MatchingPage::take(const Copy& copy)
{
    // A full page takes nothing more and says stop.
    if (isFull()) {
        return false;
    }
    // Only matches count against the offset. Example: offset 2 and limit 3 skip the first two
    // matching copies and keep the next three, whatever number of non-matching copies lie between.
    if (CopySearch::matchesAll(copy.content, folded_)) {
        if (toSkip_ > 0) {
            --toSkip_;
        } else {
            rows_.append(QuilloService::rowOf(copy));
        }
    }
    // False as soon as this copy filled the page, so callers stop before handing over another.
    return !isFull();
}

Done MatchingPage::takeStored(const CopyStore& store, const QSet<QString>& listed, qint64 createdAtMost)
{
    if (isFull()) {
        return {};
    }
    // A listed copy is passed over without being counted, since true keeps the visit going.
    // Otherwise take decides, and its false ends the walk. The returned Done carries a read
    // failure.
    return store.visitNewest(createdAtMost, [&](const Copy& copy) { return listed.contains(copy.md5) || take(copy); });
}

QList<CopyRow> QuilloService::matching(const QList<CopyRef>& copies, const QStringList& words, uint offset, uint limit)
{
    // The same walk as answerPage's first part, over the given copies only and without the store.
    MatchingPage page(words, offset, limit);
    for (const CopyRef& copy : copies) {
        if (!page.take(*copy)) {
            break;
        }
    }
    return page.rows();
}

void QuilloService::Call::answer(const QVariant& value) const
{
    // An invalid value gives an empty reply, the answer of the void methods.
    connection.send(value.isValid() ? message.createReply(value) : message.createReply());
}

void QuilloService::Call::answer(const QVariantList& values) const
{
    // Each value becomes one out-argument, as Get's three are.
    connection.send(message.createReply(values));
}

bool QuilloService::Call::refuse(const QString& name, const QString& text) const
{
    connection.send(message.createErrorReply(name, text));
    // Always false, so `ok || call.refuse(...)` gives the check's result in one expression.
    return false;
}

void QuilloService::whenAdmitted(std::function<void(const Call&)> work)
{
    // With the reply delayed, the slot's return value is not sent; the answer comes from Call
    // later.
    setDelayedReply(true);
    // Connection and message are copied now, while the context holds them, because the work runs
    // after this call returns.
    const Call call{connection(), message()};
    QuilloBus::askWhetherFromThisUser(call.connection, call.message, this,
                                      [call, work = std::move(work)](bool thisUser) {
                                          if (thisUser) {
                                              work(call);
                                          } else {
                                              call.refuse(QDBusError::errorString(QDBusError::AccessDenied),
                                                          "only this user's programs may call Quillo");
                                          }
                                      });
}

bool QuilloService::checkedLimit(const Call& call, uint limit)
{
    // Example: with maxRows 1000, a limit from 1 to 1000 passes; 0 or 1001 is refused and false
    // comes back.
    return (limit >= 1 && limit <= maxRows)
           || call.refuse(QDBusError::errorString(QDBusError::InvalidArgs),
                          QString("the limit must lie between 1 and %1, not %2").arg(maxRows).arg(limit));
}

CopyRef QuilloService::storedCopy(const Call& call, const QString& digest)
{
    // A malformed digest is refused before any lookup.
    if (!isDigest(digest)) {
        call.refuse(QDBusError::errorString(QDBusError::InvalidArgs),
                    "\"" + digest + "\" is no digest: a digest is 32 digits and letters a to f");
        return nullptr;
    }
    if (const std::optional<int> row = tm.history().rowOf(digest)) {
        return tm.history().copyAt(*row);
    }
    // A copy older than the loaded months.
    const Outcome<std::optional<::Copy>> stored = tm.managedObjectContext().fetchCopy(digest);
    // A failed read and a missing copy are refused with different error names, so a caller can
    // tell them apart.
    if (!stored) {
        call.refuse(QuilloBus::failedError, "the store could not be read: " + stored.failure().message);
        return nullptr;
    }
    if (*stored) {
        // A copy found in the store is wrapped in a new shared pointer of its own, not one of the
        // history's.
        return std::make_shared<::Copy>(**stored);
    }
    call.refuse(QuilloBus::unknownDigestError, "no copy has the digest " + digest);
    return nullptr;
}

void QuilloService::answerPage(const Call& call, const QStringList& words, bool search, uint offset, uint limit,
                               bool paged)
{
    if (!checkedLimit(call, limit)) {
        return;
    }
    // A search with no word left once CopySearch::words has taken the words is refused rather than
    // answered as a List.
    if (search && CopySearch::words(words).isEmpty()) {
        call.refuse(QDBusError::errorString(QDBusError::InvalidArgs), "a search needs a word");
        return;
    }
    // `paged` picks the row type: CopyRow with its shortened flag, or each row turned into a
    // CopySummary.
    const auto answer = [call, paged](const QList<CopyRow>& rows) {
        call.answer(paged ? QVariant::fromValue(rows)
                          : QVariant::fromValue(QList<CopySummary>(rows.begin(), rows.end())));
    };
    const QList<CopyRef>& loaded = tm.history().copies();
    MatchingPage page(words, offset, limit);
    for (const CopyRef& copy : loaded) {
        if (!page.take(*copy)) {
            break;
        }
    }
    // A page filled from the loaded copies needs no store read.
    if (page.isFull()) {
        answer(page.rows());
        return;
    }
    // The page goes on past the lists, with the copies older than the oldest
    // of them: read on the writer's connection, so that a search through years
    // of copies holds no window.
    QSet<QString> listed;
    // `listed` keeps copies already seen in the lists from being counted again while the store is
    // walked.
    listed.reserve(loaded.size());
    for (const CopyRef& copy : loaded) {
        listed.insert(copy->md5);
    }
    // With no loaded copies the walk starts at the newest stored one; otherwise it starts at the
    // oldest loaded copy's creation time. Loaded copies that share that time are passed over
    // through `listed`.
    const qint64 from = loaded.isEmpty() ? std::numeric_limits<qint64>::max() : loaded.last()->created;
    // The task manager is captured by pointer because both lambdas run after this call returns.
    TaskManager* model = &tm;
    // The page is captured with its matches and skips so far; the lambda is mutable so takeStored
    // can go on filling it.
    tm.performOnPrivateContext([model, page, listed = std::move(listed), from, call, answer]() mutable {
        const Done read = page.takeStored(model->privateManagedObjectContext(), listed, from);
        // The answer is sent from q0, not from the private context's thread.
        model->q0.addOperation([read, page = std::move(page), call, answer] {
            if (read) {
                answer(page.rows());
            } else {
                call.refuse(QuilloBus::failedError, "the store could not be read: " + read.failure().message);
            }
        });
    });
}

QList<CopySummary> QuilloService::List(uint limit)
{
    whenAdmitted([this, limit](const Call& call) { answerPage(call, {}, false, 0, limit, false); });
    return {};
}

QList<CopySummary> QuilloService::Search(const QStringList& words, uint limit)
{
    whenAdmitted([this, words, limit](const Call& call) { answerPage(call, words, true, 0, limit, false); });
    return {};
}

QList<CopyRow> QuilloService::ListPage(uint offset, uint limit)
{
    whenAdmitted([this, offset, limit](const Call& call) { answerPage(call, {}, false, offset, limit, true); });
    return {};
}

QList<CopyRow> QuilloService::SearchPage(const QStringList& words, uint offset, uint limit)
{
    whenAdmitted(
        [this, words, offset, limit](const Call& call) { answerPage(call, words, true, offset, limit, true); });
    return {};
}

qint64 QuilloService::Count()
{
    whenAdmitted([this](const Call& call) {
        // Count reads the store each time, not knownCount_, and fails rather than answer a stale
        // number.
        const Outcome<qint64> count = tm.managedObjectContext().countAll();
        if (count) {
            call.answer(*count);
        } else {
            call.refuse(QuilloBus::failedError, "the store could not be read: " + count.failure().message);
        }
    });
    return 0;
}

void QuilloService::Copy(const QString& digest)
{
    whenAdmitted([this, digest](const Call& call) {
        const CopyRef copy = storedCopy(call, digest);
        if (!copy) {
            return;
        }
        // The reason in the failure is picked from the kind alone: an empty text, or a file that
        // is gone.
        if (tm.copyBack(copy)) {
            call.answer();
        } else {
            call.refuse(QuilloBus::failedError, "the copy " + digest + " could not be put on the clipboard: "
                                                    + (copy->isText() ? "it is empty" : "its file is gone"));
        }
    });
}

QString QuilloService::Get(const QString& digest, QByteArray& text, QString& path)
{
    // The out-arguments stay unused. Kind, text bytes and path go in the delayed reply instead.
    Q_UNUSED(text);
    Q_UNUSED(path);
    whenAdmitted([this, digest](const Call& call) {
        // A null copy means storedCopy has already refused the call.
        if (const CopyRef copy = storedCopy(call, digest)) {
            const CopyContent content = contentOf(*copy);
            call.answer(QVariantList{content.kind, content.text, content.path});
        }
    });
    return {};
}

QString QuilloService::Add(const QString& text)
{
    whenAdmitted([this, text](const Call& call) { add(call, text); });
    return {};
}

void QuilloService::add(const Call& call, const QString& text)
{
    // Far over any length limit: refused before the text is looked at.
    if (text.size() >= TextBounds::maxUnits(TaskManager::maxWordLimit)) {
        call.refuse(QuilloBus::notKeptError, "not kept: the text is longer than any text Quillo keeps");
        return;
    }
    QString digest;
    // addText either gives a refusal or fills `digest`; a refusal ends the call here.
    if (const std::optional<TaskManager::TextRefusal> refusal = tm.addText(text, &digest)) {
        switch (*refusal) {
        case TaskManager::TextRefusal::Empty:
            call.refuse(QDBusError::errorString(QDBusError::InvalidArgs), "the text is empty");
            break;
        case TaskManager::TextRefusal::TooLong:
            call.refuse(QuilloBus::notKeptError,
                        QString("not kept: the text has %1 characters or more (the length limit)")
                            .arg(tm.integerValue(tm.g.wordLimits)));
            break;
        case TaskManager::TextRefusal::Keyword:
            call.refuse(QuilloBus::notKeptError, "not kept: the text is one of the filtered keywords");
            break;
        }
        return;
    }
    answerOnceListed(call, digest);
}

void QuilloService::answerOnceListed(const Call& call, const QString& digest)
{
    // When the lists already hold the digest, the answer goes at once.
    if (tm.history().rowOf(digest)) {
        call.answer(digest);
        return;
    }
    // Answered once the store has saved it and the lists hold it.
    pendingTexts_.append({call, digest, QDateTime::currentMSecsSinceEpoch() + kAddedTextMsecs});
    // start on a running timer restarts it; polling goes on while any text waits.
    pendingTimer_.start();
}

QString QuilloService::AddFile(const QString& path)
{
    whenAdmitted([this, path](const Call& call) {
        // A relative path is refused before any file is read.
        if (!QDir::isAbsolutePath(path)) {
            call.refuse(QDBusError::errorString(QDBusError::InvalidArgs), "\"" + path + "\" is no absolute path");
            return;
        }
        QString digest;
        if (!refused(call, tm.addImageFile(path, &digest))) {
            answerOnceListed(call, digest);
        }
    });
    return {};
}

QString QuilloService::AddImage(const QByteArray& data, const QString& type)
{
    whenAdmitted([this, data, type](const Call& call) {
        QString digest;
        if (!refused(call, tm.addImageData(data, type, &digest))) {
            answerOnceListed(call, digest);
        }
    });
    return {};
}

bool QuilloService::refused(const Call& call, const std::optional<TaskManager::ImageRefusal>& refusal) const
{
    if (!refusal) {
        return false;
    }
    using Refusal = TaskManager::ImageRefusal;
    // Built before the switch; only the TooLarge message uses it.
    const QString limit = QString("%1 MB").arg(tm.integerValue(tm.g.sizeLimits));
    switch (*refusal) {
    case Refusal::TextsOnly:
        // Each case returns true: refuse gives false, and that is negated.
        return !call.refuse(QuilloBus::notKeptError, "not kept: the size limit is 0 MB, so Quillo keeps texts only");
    case Refusal::Unreadable:
        return !call.refuse(QuilloBus::failedError, "the file cannot be read");
    case Refusal::NotAnImage:
        return !call.refuse(QuilloBus::notKeptError, "not kept: it holds no picture that Quillo can read");
    case Refusal::UnknownType:
        return !call.refuse(QDBusError::errorString(QDBusError::InvalidArgs),
                            "pictures are kept as image/png, image/jpeg or image/tiff");
    case Refusal::TooLarge:
        return !call.refuse(QuilloBus::notKeptError, "not kept: it is larger than the size limit (" + limit + ")");
    case Refusal::Keyword:
        return !call.refuse(QuilloBus::notKeptError, "not kept: the file's name is one of the filtered keywords");
    }
    return true;
}

void QuilloService::answerAddedTexts()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Each pending text is either answered, refused once its deadline has passed, or kept for the
    // next tick. Only the first two leave the list.
    pendingTexts_.removeIf([&](const PendingText& pending) {
        if (tm.history().rowOf(pending.digest)) {
            pending.call.answer(pending.digest);
            return true;
        }
        // Still before its deadline: kept for the next check.
        if (now < pending.deadline) {
            return false;
        }
        pending.call.refuse(QuilloBus::failedError, "the text could not be stored; Quillo's output says why");
        return true;
    });
    // The timer stops once no call waits; answerOnceListed starts it again.
    if (pendingTexts_.isEmpty()) {
        pendingTimer_.stop();
    }
}

void QuilloService::Delete(const QStringList& digests)
{
    whenAdmitted([this, digests](const Call& call) { remove(call, digests); });
}

bool QuilloService::allKnown(const Call& call, const QStringList& digests, const QString& action)
{
    // An empty list is refused, since std::all_of would pass it.
    if (digests.isEmpty()) {
        call.refuse(QDBusError::errorString(QDBusError::InvalidArgs), "no digest to " + action);
        return false;
    }
    // Digests in the lists are found in this set. Any other goes to storedCopy, which reads the
    // store and refuses the call when the digest is unknown.
    QSet<QString> loaded;
    for (const CopyRef& copy : tm.history().copies()) {
        loaded.insert(copy->md5);
    }
    // all_of stops at the first unknown digest, so at most one refusal goes out.
    return std::all_of(digests.cbegin(), digests.cend(),
                       [&](const QString& digest) { return loaded.contains(digest) || storedCopy(call, digest); });
}

void QuilloService::remove(const Call& call, const QStringList& digests)
{
    // Every digest is checked first: a call deletes all its copies or none.
    if (!allKnown(call, digests, "delete")) {
        return;
    }
    if (tm.deleteCopies(digests)) {
        call.answer();
    } else {
        call.refuse(QuilloBus::failedError, "the copies could not be deleted; Quillo's output says why");
    }
}

void QuilloService::Clear(bool pinnedToo)
{
    whenAdmitted([this, pinnedToo](const Call& call) {
        // True maps to removing pinned copies as well, false to keeping them.
        if (tm.clearHistory(pinnedToo ? TaskManager::PinnedCopies::Go : TaskManager::PinnedCopies::Stay)) {
            call.answer();
        } else {
            call.refuse(QuilloBus::failedError, "the history could not be cleared; Quillo's output says why");
        }
    });
}

void QuilloService::Pin(const QStringList& digests)
{
    whenAdmitted([this, digests](const Call& call) { setPinned(call, digests, true); });
}

void QuilloService::Unpin(const QStringList& digests)
{
    whenAdmitted([this, digests](const Call& call) { setPinned(call, digests, false); });
}

void QuilloService::setPinned(const Call& call, const QStringList& digests, bool pinned)
{
    if (!allKnown(call, digests, pinned ? "pin" : "unpin")) {
        return;
    }
    if (tm.setPinned(digests, pinned)) {
        call.answer();
    } else {
        call.refuse(QuilloBus::failedError, "the pins could not be changed; Quillo's output says why");
    }
}

void QuilloService::Pause(uint seconds)
{
    whenAdmitted([this, seconds](const Call& call) {
        // 0 asks for a pause until Resume. pause answers false for a length over
        // CapturePause::maxSeconds, which the message calls 30 days.
        if (tm.capturePause.pause(seconds == 0 ? std::nullopt : std::optional<qint64>(seconds))) {
            call.answer();
        } else {
            call.refuse(QDBusError::errorString(QDBusError::InvalidArgs),
                        QString("a pause lasts at most %1 seconds (30 days), not %2")
                            .arg(CapturePause::maxSeconds)
                            .arg(seconds));
        }
    });
}

void QuilloService::Resume()
{
    whenAdmitted([this](const Call& call) {
        tm.capturePause.resume();
        call.answer();
    });
}

bool QuilloService::ShowMainWindow()
{
    // The delegate's result is the answer, true or false.
    whenAdmitted([this](const Call& call) { call.answer(delegate_.showMainWindow()); });
    return false;
}

void QuilloService::ShowPasteHistory()
{
    whenAdmitted([this](const Call& call) {
        // A reason means the popup did not come up; it is passed to the caller as the error text.
        if (const std::optional<QString> reason = delegate_.pasteHistory()) {
            call.refuse(QuilloBus::failedError, *reason);
        } else {
            call.answer();
        }
    });
}

void QuilloService::ShowPreferences()
{
    whenAdmitted([this](const Call& call) {
        delegate_.goPreferences();
        call.answer();
    });
}

CloudEncryption* QuilloService::encryption() const
{
    // qobject_cast gives null when the database is no CloudEncryption, or when there is none.
    return qobject_cast<CloudEncryption*>(tm.cloudSync().database().get());
}

// The keyring and the server are asked on the cloud queue; the answer goes
// from the main thread.
QString QuilloService::RecoveryKey()
{
    whenAdmitted([this](const Call& call) {
        // The QPointer turns null if the encryption object is destroyed before the queued work
        // runs; each later step checks it.
        const QPointer<CloudEncryption> encryption = this->encryption();
        // Checked on the main thread first, so a plain, locked or unknown account is refused
        // without touching the queue.
        if (!encryption || encryption->status().access != CloudEncryption::Access::Encrypted) {
            // A status problem tells a locked account from a plain or unknown one.
            const QString problem = encryption ? encryption->status().problem : QString();
            call.refuse(QuilloBus::failedError, problem.isEmpty()
                                                    ? QString("the cloud account is not encrypted, or not known yet")
                                                    : "the cloud account is locked: " + problem);
            return;
        }
        // The keyring and server are asked on q3; `this` is captured only to post the answer back.
        tm.q3.addOperation([this, call, encryption] {
            const std::optional<QString> key = encryption ? encryption->recoveryKey() : std::nullopt;
            // With `this` as context, the lambda runs on the service's thread, where the answer is
            // sent.
            QMetaObject::invokeMethod(this, [call, key] {
                if (key) {
                    call.answer(*key);
                } else {
                    call.refuse(QuilloBus::failedError, "the keyring did not give this computer's account key");
                }
            });
        });
    });
    return {};
}

void QuilloService::EnterRecoveryKey(const QString& key)
{
    whenAdmitted([this, key](const Call& call) {
        const QPointer<CloudEncryption> encryption = this->encryption();
        if (!encryption || encryption->status().access != CloudEncryption::Access::NeedsRecoveryKey) {
            call.refuse(QuilloBus::failedError, "this computer needs no recovery key: the cloud account is open, "
                                                "plain, or not known yet");
            return;
        }
        tm.q3.addOperation([this, call, encryption, key] {
            // A destroyed encryption object gives a default Status.
            const CloudEncryption::Status status =
                encryption ? encryption->enterRecoveryKey(key) : CloudEncryption::Status{};
            QMetaObject::invokeMethod(this, [call, status] {
                // Only an account that is now Encrypted counts as unlocked; any other status is
                // refused with its problem, or with a fixed text when the problem is empty.
                if (status.access == CloudEncryption::Access::Encrypted) {
                    call.answer();
                } else {
                    call.refuse(QuilloBus::failedError, status.problem.isEmpty() ? QString(
                                                            "the cloud account does not ask for a recovery key now")
                                                                                 : status.problem);
                }
            });
        });
    });
}
