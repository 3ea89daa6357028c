#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

class QLocalSocket;

// Keeps one running program per data folder. The first start takes a lock in the
// user's runtime folder and listens on a local socket beside it; a later start
// finds the lock taken, asks the holder to bring up its window, learns whether
// it does, and leaves. Only
// requests from the same user are taken, and only a holder of the same user is
// asked.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        First,        // this is the one instance: it holds the lock and listens
        HandedOver,   // the running instance took the request to come forward
        NoWindow,     // it took the request, but shows no window (it runs from the tray only)
        NotAnswering, // an instance holds the lock but does not answer (stopped)
        Failed,       // no private runtime folder, or no lock or socket there
    };

    // `key` names the channel: programs with the same key share one instance. The
    // lock and the socket live in `folder`, which must be this user's alone.
    explicit SingleInstance(const QString& key, const QString& folder = runtimeFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // The user's runtime folder: $XDG_RUNTIME_DIR, or where it is unset a private
    // folder in the temporary folder.
    static QString runtimeFolder();

    // Becomes the one instance, or hands over to it. A start that finds the lock
    // taken waits a little for the holder to listen: it may be starting as well.
    Start start();
    // Why the start did not become the instance or hand over.
    QString problem() const;

    // Runs a later start's request; answers whether a window comes forward.
    std::function<bool()> reopenRequested;

private:
    enum class Request { NotListening, Taken, TakenWithoutWindow, Unanswered, Foreign };

    bool isPrivateFolder() const;
    bool listen();
    Request requestReopen();
    void answer(QLocalSocket* socket);

    QString folder_;
    QString socketPath_;
    QString lockPath_;
    int lockFile_ = -1;
    QString problem_;
    QLocalServer server_;
};
