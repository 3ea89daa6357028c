#pragma once

#include "platform/ClipboardContent.h"
#include "platform/Pasteboard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QClipboard;
class X11SelectionReader;
class QMimeData;

// The X11 CLIPBOARD selection: changes and writes through QClipboard, reads
// through an X11SelectionReader so that they may run on any thread and never
// wait on Qt's event loop. On other Qt platforms it is whatever clipboard Qt
// offers there, which answers on the main thread only.
//
// The change count moves once for each change another program makes and once for
// each change of our own: clearing, or writing. Content written right after our
// own clearing fills the cleared clipboard and keeps the count that clearing
// answered, so a caller that clears, writes and keeps that count does not see its
// own content as new. Qt reports our own writes as changes as well, at once and,
// for clearing, again when the X server confirms it; those reports are told apart
// by the selection's owner and not counted. changed() is emitted for the changes
// of other programs only.
//
// Qt hears of other programs' changes through the XFixes extension of the X
// server. Without it the change count looks at the selection's owner each time
// it is read, so that polling it sees a program taking the clipboard.
class ClipboardPasteboard : public Pasteboard {
    Q_OBJECT
public:
    explicit ClipboardPasteboard(QObject* parent = nullptr);
    ~ClipboardPasteboard() override;

    int changeCount() const override;
    bool reportsChanges() const override;
    bool readsOnMainThreadOnly() const override;
    std::unique_ptr<PasteboardOffer> currentOffer() const override;
    int clearContents() override;
    bool writeString(const QString& text) override;
    bool writeFileURLs(const QList<QUrl>& urls) override;
    bool writeImageFile(const QUrl& file, const QByteArray& png) override;
    bool writeTargets(const QList<std::pair<QString, QByteArray>>& targets) override;

private:
    enum class OwnWrite { None, Content, Cleared };

    void clipboardChanged();
    // Puts the data on the clipboard (null clears it) and counts the change once.
    bool write(QMimeData* data);
    bool isOwnWriteStillCurrent() const;
    uint32_t selectionOwner() const;
    ClipboardContent content() const;
    // The owner's targets, asked once for each change Qt reports: a read of
    // several types asks for them once.
    QStringList ownerTargets() const;

    QClipboard* clipboard_;
    std::unique_ptr<X11SelectionReader> reader_; // null when not on X11
    mutable int count_ = 0;
    bool reportsChanges_ = false;
    mutable uint32_t polledOwner_ = 0; // the owner the last read of the count saw, without XFixes
    bool writing_ = false;
    OwnWrite ownWrite_ = OwnWrite::None;
    uint32_t ownOwner_ = 0;           // the selection's owner right after our last write
    uint32_t clipboardAtom_ = 0;      // CLIPBOARD; 0 when not on X11
    std::atomic<int> generation_ = 0; // moves with every change Qt reports and every write
    mutable std::mutex targetsMutex_;
    mutable std::optional<std::pair<int, QStringList>> targets_; // and the generation they were read in
};
