// A stand-in for another application in the end-to-end tests. It owns the
// clipboard with the given targets, in the given order, and stays until it is
// killed or another program takes the clipboard. It can also map a small window
// with a WM_CLASS class of its choosing. A target given with --refuse is offered
// but refused when asked for (Qt then sends no data); one given with --stall is
// answered with "secret" only after three seconds, later than readers wait.
//
//   clipboard_owner [--class NAME] [mime=text | mime=@file | --refuse mime | --stall mime]...
//
// Prints "ready" once it owns the clipboard and its window is shown, followed by
// the window's id when it has one.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QRasterWindow>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

// The targets in the order given, some of them refused or slow to come.
class OwnerContent : public QMimeData {
public:
    QStringList offered;
    QSet<QString> refused;
    QSet<QString> stalled;

    QStringList formats() const override { return offered; }
    bool hasFormat(const QString& mime) const override { return offered.contains(mime) && !refused.contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        if (stalled.contains(mime)) {
            QThread::sleep(3);
        }
        return QMimeData::retrieveData(mime, type);
    }
};

// The window reports itself ready when it is first exposed.
class ProbeWindow : public QRasterWindow {
public:
    std::function<void()> onExposed;

protected:
    void exposeEvent(QExposeEvent* event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && onExposed) {
            std::exchange(onExposed, nullptr)();
        }
    }
};

[[noreturn]] void usage(const QString& problem)
{
    QTextStream(stderr) << "clipboard_owner: " << problem << "\n"
                        << "usage: clipboard_owner [--class NAME] [mime=text | mime=@file | --refuse mime | "
                           "--stall mime]...\n";
    std::exit(2);
}

void sayReady(const QString& detail)
{
    std::printf("%s\n", qPrintable(QStringLiteral("ready %1").arg(detail).trimmed()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    QString windowClass;
    auto content = std::make_unique<OwnerContent>();
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == "--class") {
            if (arguments.isEmpty()) {
                usage("--class needs a name");
            }
            windowClass = arguments.takeFirst();
            continue;
        }
        if (argument == "--refuse" || argument == "--stall") {
            if (arguments.isEmpty()) {
                usage(argument + " needs a target");
            }
            const QString mime = arguments.takeFirst();
            content->offered.append(mime);
            (argument == "--refuse" ? content->refused : content->stalled).insert(mime);
            content->setData(mime, "secret");
            continue;
        }
        const qsizetype equals = argument.indexOf('=');
        if (equals <= 0) {
            usage("not a target: " + argument);
        }
        const QString mime = argument.left(equals);
        const QString value = argument.mid(equals + 1);
        QByteArray bytes = value.toUtf8();
        if (value.startsWith('@')) {
            QFile file(value.mid(1));
            if (!file.open(QIODevice::ReadOnly)) {
                usage("cannot read " + file.fileName());
            }
            bytes = file.readAll();
        }
        content->offered.append(mime);
        content->setData(mime, bytes);
    }

    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!content->formats().isEmpty()) {
        clipboard->setMimeData(content.release());
        if (!clipboard->ownsClipboard()) {
            usage("could not take the clipboard");
        }
        // Another owner took over: this stand-in has done its part.
        QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
            if (!clipboard->ownsClipboard()) {
                QCoreApplication::quit();
            }
        });
    }

    ProbeWindow window;
    if (windowClass.isEmpty()) {
        sayReady({});
    } else {
        QCoreApplication::setApplicationName(windowClass);
        window.resize(120, 80);
        window.setTitle(windowClass);
        window.onExposed = [&window] { sayReady(QString::number(window.winId())); };
        window.show();
    }
    return QGuiApplication::exec();
}
