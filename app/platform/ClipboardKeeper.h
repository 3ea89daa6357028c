#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// A clipboard as the program that owned it handed it over: the targets it
// offered, in its order, and the bytes of those that could be read within the
// limits (a target missing from `content` was refused, too slow or too large).
struct HandedOverClipboard {
    QStringList offered;
    QList<std::pair<QString, QByteArray>> content;
};

// Keeps the clipboard alive when the program that owns it goes away, the way
// clipboard managers do on the desktop: a program about to quit may hand its
// clipboard over (handedOver), and a clipboard whose owner vanished without
// doing so is reported (ownerGone). What is then put on the clipboard is the
// receiver's decision. Main thread only.
class ClipboardKeeper : public QObject {
    Q_OBJECT
public:
    // The most a handed-over clipboard may make the program hold: per plain-text
    // target, per other target, and for all targets together.
    struct Limits {
        qsizetype textBytes = 0;
        qsizetype dataBytes = 0;
        qsizetype totalBytes = 0;
    };

    using QObject::QObject;
    ~ClipboardKeeper() override = default;

    // On: take hand-overs and watch for the owner to vanish; `limits` is asked
    // at each hand-over. Off: neither, and the role is given up for others.
    virtual void setKeeping(bool on, std::function<Limits()> limits) = 0;

signals:
    // A program handed over its clipboard before quitting; it waits for this to
    // be dealt with, and still owns the clipboard, or nobody does.
    void handedOver(const HandedOverClipboard& clipboard);
    // The clipboard's owner went away without handing it over: nobody owns it.
    void ownerGone();
};
