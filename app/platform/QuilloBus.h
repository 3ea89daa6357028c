#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The program's interface on the user's session bus: the name it owns, its one
// object, the rows it answers and its errors. The program exports the interface
// (exportOnSessionBus); the command line calls it (QuilloBusClient).
namespace QuilloBus {
extern const QString service;
extern const QString path;
extern const QString interface;
// A digest that names no stored copy.
extern const QString unknownDigestError;
// A text that the filters do not let in.
extern const QString notKeptError;
// What was asked could not be done (a copy's files are gone, the store failed).
extern const QString failedError;

// Takes the name and exports the scriptable slots of `object` under it. False,
// with the reason in `problem`, when there is no session bus or another
// program owns the name.
bool exportOnSessionBus(QObject* object, QString* problem);

// Tells the session bus's listeners that properties of the interface changed
// (org.freedesktop.DBus.Properties.PropertiesChanged), with their new values.
void announcePropertiesChanged(const QVariantMap& changed);

// Asks the bus whether the message comes from a program of this user (the
// session bus is the user's, but may be reachable by others where it is
// configured so) and calls `answer` with that on `context`'s thread, without
// waiting here. Not this user's when the bus does not say.
void askWhetherFromThisUser(const QDBusConnection& connection, const QDBusMessage& message, QObject* context,
                            std::function<void(bool)> answer);
} // namespace QuilloBus

// One row of a list or search answer.
struct CopySummary {
    QString digest;
    QString kind; // "text", "image" (picture data) or "file" (an image file)
    QString text; // the text, or the file name
    qint64 created = 0;
};
Q_DECLARE_METATYPE(CopySummary)

QDBusArgument& operator<<(QDBusArgument& argument, const CopySummary& summary);
const QDBusArgument& operator>>(const QDBusArgument& argument, CopySummary& summary);

// One row of a ListPage or SearchPage answer: a summary, and whether its text
// was cut to what an answer holds (Get gives the whole of it).
struct CopyRow : CopySummary {
    bool shortened = false;
};
Q_DECLARE_METATYPE(CopyRow)

QDBusArgument& operator<<(QDBusArgument& argument, const CopyRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, CopyRow& row);

// One copy whole, as a Get reply holds it. An image or file is named by its
// cached file, which the caller (a program of the same user) reads itself, so
// that a reply stays small whatever the file holds.
struct CopyContent {
    QString kind;    // as in CopySummary
    QByteArray text; // a text's UTF-8 bytes; empty for an image or file
    QString path;    // the cached file of an image or file; "" for a text
};

// The command line's end: calls the running program, never starts one.
class QuilloBusClient {
public:
    QuilloBusClient();

    // Whether a program owns the name on this user's session bus.
    bool isRunning() const;
    // The reply, or an error message when the call failed.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) const;
    // The rows of a ListPage or SearchPage reply.
    static QList<CopyRow> rows(const QDBusMessage& reply);
    // The copy of a Get reply.
    static CopyContent content(const QDBusMessage& reply);

private:
    QDBusConnection connection_;
};

// What the running program says of its copies as it happens, across its
// restarts: the signals reach this end whichever process owns the name.
class QuilloBusFeed : public QObject {
    Q_OBJECT
public:
    explicit QuilloBusFeed(QObject* parent = nullptr);

    // Listens to the copy signals and to the owner of the name; false, with
    // the reason in `problem`, when there is no session bus to listen on.
    bool start(QString* problem);
    bool isRunning() const;

signals:
    // `event` is "added", "bumped" or "deleted"; the rest as the signal says.
    void copyEvent(const QString& event, const QString& digest, const QString& kind, const QString& summary);
    // The program took the name (it started) or left it (it ended).
    void runningChanged(bool running);

private slots:
    void added(const QString& digest, const QString& kind, const QString& summary);
    void bumped(const QString& digest, const QString& kind, const QString& summary);
    void deleted(const QString& digest, const QString& kind, const QString& summary);
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    QDBusConnection connection_;
};
