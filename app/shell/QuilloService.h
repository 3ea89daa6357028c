#pragma once

#include "QuilloBusInterface.h"
#include "core/Copy.h"
#include "platform/QuilloBus.h"
#include "store/TaskManager.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class AppDelegate;
class CloudEncryption;

// A page of the copies that hold every word as the search field takes it
// (all of them without a word), from copies handed over newest first: the
// matches after the first `offset` ones, up to `limit`.
class MatchingPage {
public:
    MatchingPage(const QStringList& words, uint offset, uint limit);
    bool isFull() const { return uint(rows_.size()) >= limit_; }
    // Answers false once the page is full.
    bool take(const Copy& copy);
    // Goes on with the stored copies created at `createdAtMost` or before
    // that are not `listed`, newest first, reading the store only as far as
    // the page needs.
    Done takeStored(const CopyStore& store, const QSet<QString>& listed, qint64 createdAtMost);
    const QList<CopyRow>& rows() const { return rows_; }

private:
    QStringList folded_;
    uint toSkip_;
    uint limit_;
    QList<CopyRow> rows_;
};

// What scripts and desktops reach on the session bus (QuilloBus): the copies,
// the main window's search, putting back, adding and deleting copies, and the
// three windows. Runs on the main thread, through the model's own operations.
class QuilloService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.quillo.Quillo")
    // Every argument named and no Qt type names: the installed introspection
    // file, app/desktop/app.quillo.Quillo.xml, is the interface's one description.
    Q_CLASSINFO("D-Bus Introspection", QUILLO_BUS_INTERFACE_XML)
    // Read only; a change of Count or Paused is announced with PropertiesChanged.
    Q_PROPERTY(qint64 Count READ count)
    Q_PROPERTY(QString Version READ version CONSTANT)
    Q_PROPERTY(bool Paused READ paused)
public:
    // The most rows one answer holds, and the most UTF-16 units of each row's
    // text: an answer stays small whatever the copies hold.
    static constexpr uint maxRows = 1000;
    static constexpr qsizetype maxTextUnits = 4096;

    // The most UTF-16 units of the summary a signal carries.
    static constexpr qsizetype maxSummaryUnits = 256;

    QuilloService(TaskManager& tm, AppDelegate& delegate, QObject* parent = nullptr);

    // The properties. Count is the store's; the last one known when the store
    // cannot be read. Paused: capture is paused.
    qint64 count();
    static QString version();
    bool paused() const;

    // A copy as a row of an answer.
    static CopyRow rowOf(const ::Copy& copy);
    // A copy whole, as Get answers it.
    static CopyContent contentOf(const ::Copy& copy);
    // The newest `limit` copies of `copies`, after the newest `offset` ones,
    // that hold every word as the search field takes it (the main window's
    // rule); all of them when there is no word.
    static QList<CopyRow> matching(const QList<CopyRef>& copies, const QStringList& words, uint offset, uint limit);

    // Every call is answered after its handler returns, once the bus has said
    // that the caller is a program of this user; the return values only give
    // the interface its types.
public slots:
    // The newest `limit` copies, newest first.
    Q_SCRIPTABLE QList<CopySummary> List(uint limit);
    // The newest `limit` copies that hold every word in any letter case.
    Q_SCRIPTABLE QList<CopySummary> Search(const QStringList& words, uint limit);
    // As List and Search, after the first `offset` copies, with each row saying
    // whether its text was shortened.
    Q_SCRIPTABLE QList<CopyRow> ListPage(uint offset, uint limit);
    Q_SCRIPTABLE QList<CopyRow> SearchPage(const QStringList& words, uint offset, uint limit);
    // The number of stored copies, those older than the lists hold too.
    Q_SCRIPTABLE qint64 Count();
    // Puts the copy back on the clipboard.
    Q_SCRIPTABLE void Copy(const QString& digest);
    // The copy's kind, and a text's UTF-8 bytes or the path of the cached file
    // of an image or file. A text goes as bytes: Qt's bus code would drop a
    // byte-order mark at the start of a string.
    Q_SCRIPTABLE QString Get(const QString& digest, QByteArray& text, QString& path);
    // Keeps a text as if it had been copied; answers its digest.
    Q_SCRIPTABLE QString Add(const QString& text);
    // Keeps an image file (an absolute path) as if it had been copied in a file
    // manager; answers its digest.
    Q_SCRIPTABLE QString AddFile(const QString& path);
    // Keeps a picture's bytes of a MIME type (image/png, image/jpeg or
    // image/tiff) as if a program had copied it; answers its digest.
    Q_SCRIPTABLE QString AddImage(const QByteArray& data, const QString& type);
    // Deletes the copies; none when one of the digests is unknown.
    Q_SCRIPTABLE void Delete(const QStringList& digests);
    // Deletes every copy, with its files and, while sync is on, its cloud
    // record; pinned copies stay unless `pinnedToo`.
    Q_SCRIPTABLE void Clear(bool pinnedToo);
    // Pins or unpins the copies; none when one of the digests is unknown.
    Q_SCRIPTABLE void Pin(const QStringList& digests);
    Q_SCRIPTABLE void Unpin(const QStringList& digests);
    // Pauses capture for `seconds` (at most 30 days), or until Resume for 0;
    // a pause that runs gets the new end.
    Q_SCRIPTABLE void Pause(uint seconds);
    Q_SCRIPTABLE void Resume();
    // Answers whether the window comes up (not while Quillo runs from the tray only).
    Q_SCRIPTABLE bool ShowMainWindow();
    // Fails, with the reason, when the popup cannot come up.
    Q_SCRIPTABLE void ShowPasteHistory();
    Q_SCRIPTABLE void ShowPreferences();
    // The recovery key of the encrypted cloud account; fails, with the
    // reason, while the account is plain or locked.
    Q_SCRIPTABLE QString RecoveryKey();
    // Takes the account's recovery key into the keyring and unlocks the
    // account; fails, keeping nothing, when it is not the account's.
    Q_SCRIPTABLE void EnterRecoveryKey(const QString& key);

signals:
    // A copy is new, was copied again (and is the newest), or was deleted: its
    // digest, kind and the start of its text or its file name (both empty for
    // a deleted copy that was older than the loaded months).
    Q_SCRIPTABLE void CopyAdded(const QString& digest, const QString& kind, const QString& summary);
    Q_SCRIPTABLE void CopyBumped(const QString& digest, const QString& kind, const QString& summary);
    Q_SCRIPTABLE void CopyDeleted(const QString& digest, const QString& kind, const QString& summary);

private:
    // Announces Count once the events of this turn of the event loop are told,
    // when it differs from what was announced.
    void countMayHaveChanged();
    void announceCount();
    void announcePaused();

    // A call being answered.
    struct Call {
        QDBusConnection connection;
        QDBusMessage message;
        void answer(const QVariant& value = {}) const;
        void answer(const QVariantList& values) const;
        // Answers an error; false, so that checks read as one line.
        bool refuse(const QString& name, const QString& text) const;
    };
    // Runs `work` once the caller is known to be of this user; refuses the call
    // otherwise. The bus is asked without waiting for it here.
    void whenAdmitted(std::function<void(const Call&)> work);
    static bool checkedLimit(const Call& call, uint limit);
    // Answers the page of copies that hold every word, or refuses the call
    // (`paged`: with the shortened flags).
    void answerPage(const Call& call, const QStringList& words, bool search, uint offset, uint limit, bool paged);
    // The stored copy of a digest, loaded or older; refuses the call when none.
    CopyRef storedCopy(const Call& call, const QString& digest);
    void add(const Call& call, const QString& text);
    // Refuses the call with what keeps the image out; false when nothing does.
    bool refused(const Call& call, const std::optional<TaskManager::ImageRefusal>& refusal) const;
    // Answers the digest once its copy is in the lists.
    void answerOnceListed(const Call& call, const QString& digest);
    // Whether every digest is of a stored copy; refuses the call when one is
    // not, or when there is none to `action`.
    bool allKnown(const Call& call, const QStringList& digests, const QString& action);
    void remove(const Call& call, const QStringList& digests);
    void setPinned(const Call& call, const QStringList& digests, bool pinned);
    // The account's encryption; none when the model's database has none.
    CloudEncryption* encryption() const;
    // Added texts are answered once their copy is in the lists.
    void answerAddedTexts();

    struct PendingText {
        Call call;
        QString digest;
        qint64 deadline = 0; // msecs since 1970
    };
    TaskManager& tm;
    AppDelegate& delegate_;
    QList<PendingText> pendingTexts_;
    QTimer pendingTimer_;
    QTimer countTimer_;
    std::optional<qint64> knownCount_;
    std::optional<qint64> announcedCount_;
    bool announcedPaused_ = false;
};
