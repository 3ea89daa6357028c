#include "shell/QuilloService.h"

#include "shell/AppDelegate.h"
#include "store/TaskManager.h"
#include "windows/CopySearch.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace {
// How long an added text may take to reach the lists, and how often that is looked at.
constexpr qint64 kAddedTextMsecs = 10000;
constexpr int kAddedTextCheckMsecs = 20;

// The first `units` UTF-16 units of a text, never half of a pair.
QString cut(const QString& text, qsizetype units)
{
    if (text.size() <= units) {
        return text;
    }
    return text.left(text.at(units - 1).isHighSurrogate() ? units - 1 : units);
}

QString kindOf(const Copy& copy)
{
    if (copy.isText()) {
        return "text";
    }
    // Picture data is cached under its digest and keeps the cached file, or the
    // address it came from, as its source; a file keeps where it was copied from.
    return copy.url == copy.curl || copy.url.contains("://") ? "image" : "file";
}

bool holdsDigest(const QList<CopyRef>& copies, const QString& digest)
{
    return std::any_of(copies.begin(), copies.end(), [&](const CopyRef& copy) { return copy->md5 == digest; });
}
} // namespace

QuilloService::QuilloService(TaskManager& taskManager, AppDelegate& delegate, QObject* parent)
    : QObject(parent), tm(taskManager), delegate_(delegate)
{
    pendingTimer_.setInterval(kAddedTextCheckMsecs);
    connect(&pendingTimer_, &QTimer::timeout, this, &QuilloService::answerAddedTexts);
}

CopySummary QuilloService::summaryOf(const ::Copy& copy)
{
    return {copy.md5, kindOf(copy), cut(copy.content, maxTextUnits), copy.created};
}

QList<CopySummary> QuilloService::matching(const QList<CopyRef>& copies, const QStringList& words, uint limit)
{
    const QStringList folded = CopySearch::folded(CopySearch::words(words));
    QList<CopySummary> rows;
    for (const CopyRef& copy : copies) {
        if (uint(rows.size()) >= limit) {
            break;
        }
        if (CopySearch::matchesAll(copy->content, folded)) {
            rows.append(summaryOf(*copy));
        }
    }
    return rows;
}

bool QuilloService::admitted()
{
    return QuilloBus::isFromThisUser(connection(), message())
           || refuse(QDBusError::errorString(QDBusError::AccessDenied), "only this user's programs may call Quillo");
}

bool QuilloService::refuse(const QString& name, const QString& text)
{
    sendErrorReply(name, text);
    return false;
}

std::optional<uint> QuilloService::checkedLimit(uint limit)
{
    if (limit < 1 || limit > maxRows) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs),
               QString("the limit must lie between 1 and %1, not %2").arg(maxRows).arg(limit));
        return std::nullopt;
    }
    return limit;
}

CopyRef QuilloService::storedCopy(const QString& digest)
{
    if (!isDigest(digest)) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs),
               "\"" + digest + "\" is no digest: a digest is 32 digits and letters a to f");
        return nullptr;
    }
    for (const CopyRef& copy : std::as_const(tm.boards)) {
        if (copy->md5 == digest) {
            return copy;
        }
    }
    // A copy older than the loaded months.
    const Outcome<std::optional<::Copy>> stored = tm.managedObjectContext().fetchCopy(digest);
    if (!stored) {
        refuse(QuilloBus::failedError, "the store could not be read: " + stored.failure().message);
        return nullptr;
    }
    if (*stored) {
        return std::make_shared<::Copy>(**stored);
    }
    refuse(QuilloBus::unknownDigestError, "no copy has the digest " + digest);
    return nullptr;
}

QList<CopySummary> QuilloService::List(uint limit)
{
    if (!admitted() || !checkedLimit(limit)) {
        return {};
    }
    return matching(tm.boards, {}, limit);
}

QList<CopySummary> QuilloService::Search(const QStringList& words, uint limit)
{
    if (!admitted() || !checkedLimit(limit)) {
        return {};
    }
    if (CopySearch::words(words).isEmpty()) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs), "a search needs a word");
        return {};
    }
    return matching(tm.boards, words, limit);
}

void QuilloService::Copy(const QString& digest)
{
    if (!admitted()) {
        return;
    }
    const CopyRef copy = storedCopy(digest);
    if (copy && !tm.copyBack(copy)) {
        refuse(QuilloBus::failedError, "the copy " + digest + " could not be put on the clipboard: "
                                           + (copy->isText() ? "it is empty" : "its file is gone"));
    }
}

QString QuilloService::Add(const QString& text)
{
    if (!admitted()) {
        return {};
    }
    QString digest;
    if (const std::optional<TaskManager::TextRefusal> refusal = tm.addText(text, &digest)) {
        switch (*refusal) {
        case TaskManager::TextRefusal::Empty:
            refuse(QDBusError::errorString(QDBusError::InvalidArgs), "the text is empty");
            break;
        case TaskManager::TextRefusal::TooLong:
            refuse(QuilloBus::notKeptError, QString("not kept: the text has %1 characters or more (the length limit)")
                                                .arg(tm.integerValue(tm.g.wordLimits)));
            break;
        case TaskManager::TextRefusal::Keyword:
            refuse(QuilloBus::notKeptError, "not kept: the text is one of the filtered keywords");
            break;
        }
        return {};
    }
    if (holdsDigest(tm.boards, digest)) {
        return digest;
    }
    // Answered once the store has saved it and the lists hold it.
    setDelayedReply(true);
    pendingTexts_.append({connection(), message(), digest, QDateTime::currentMSecsSinceEpoch() + kAddedTextMsecs});
    pendingTimer_.start();
    return {};
}

void QuilloService::answerAddedTexts()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    pendingTexts_.removeIf([&](const PendingText& pending) {
        if (holdsDigest(tm.boards, pending.digest)) {
            pending.connection.send(pending.message.createReply(pending.digest));
            return true;
        }
        if (now < pending.deadline) {
            return false;
        }
        pending.connection.send(pending.message.createErrorReply(
            QuilloBus::failedError, "the text could not be stored; Quillo's output says why"));
        return true;
    });
    if (pendingTexts_.isEmpty()) {
        pendingTimer_.stop();
    }
}

void QuilloService::Delete(const QStringList& digests)
{
    if (!admitted()) {
        return;
    }
    if (digests.isEmpty()) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs), "no digest to delete");
        return;
    }
    // Every digest is checked first: a call deletes all its copies or none.
    QSet<QString> loaded;
    for (const CopyRef& copy : std::as_const(tm.boards)) {
        loaded.insert(copy->md5);
    }
    for (const QString& digest : digests) {
        if (!loaded.contains(digest) && !storedCopy(digest)) {
            return;
        }
    }
    if (!tm.deleteCopies(digests)) {
        refuse(QuilloBus::failedError, "the copies could not be deleted; Quillo's output says why");
    }
}

bool QuilloService::ShowMainWindow()
{
    return admitted() && delegate_.showMainWindow();
}

void QuilloService::ShowPasteHistory()
{
    if (admitted()) {
        delegate_.pasteHistory();
    }
}

void QuilloService::ShowPreferences()
{
    if (admitted()) {
        delegate_.goPreferences();
    }
}
