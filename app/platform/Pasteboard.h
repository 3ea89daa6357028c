#pragma once

#include "base/PasteboardOffer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

// The system clipboard as the capture pipeline sees it: one item whose types come
// in the order its owner offers them, a change counter that moves on every change,
// and the few writes the program makes. Its content is read through an offer.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Pasteboard() override = default;

    // Moves forward on every change of the clipboard's content.
    virtual int changeCount() const = 0;

    // Whether changed() is emitted for every change another program makes. Where
    // it is not, the change count must be polled to see such changes.
    virtual bool reportsChanges() const { return false; }

    // Whether the content can be read on the main thread only: elsewhere such
    // a pasteboard answers nothing.
    virtual bool readsOnMainThreadOnly() const { return false; }

    // The content as it is now, for several reads in a row: a backend that has to
    // ask the owner for its lists (its targets, its file list) to answer a read
    // asks once for all reads of the offer. The offer is read on one thread at a
    // time and must not outlive the pasteboard.
    virtual std::unique_ptr<PasteboardOffer> currentOffer() const = 0;
    // Whether the clipboard holds nothing.
    bool isEmpty() const { return currentOffer()->types().isEmpty(); }

    // Empties the clipboard and answers the change count that clearing produced.
    virtual int clearContents() = 0;
    virtual bool writeString(const QString& text) = 0;
    virtual bool writeFileURLs(const QList<QUrl>& urls) = 0;
    // One image file: its URL in the forms file managers take, and its picture as
    // image/png for programs that paste pictures.
    virtual bool writeImageFile(const QUrl& file, const QByteArray& png) = 0;
    // Another program's content as it offered it: its targets (MIME types and X11
    // target names) with their bytes, in its order.
    virtual bool writeTargets(const QList<std::pair<QString, QByteArray>>& targets) = 0;

signals:
    // Emitted as soon as the clipboard reports a change.
    void changed();
};
