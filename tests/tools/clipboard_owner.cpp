// A stand-in for another application in the end-to-end tests. It owns the
// clipboard with the given targets, in the given order, and stays until it is
// killed or another program takes the clipboard. It can also map a small window
// with a WM_CLASS class of its choosing.
//
//   clipboard_owner [--class NAME] [mime=text | mime=@file]...
//
// Prints "ready" once it owns the clipboard and its window is shown, followed by
// the window's id when it has one.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QRasterWindow>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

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
                        << "usage: clipboard_owner [--class NAME] [mime=text | mime=@file]...\n";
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
    auto content = std::make_unique<QMimeData>();
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == "--class") {
            if (arguments.isEmpty()) {
                usage("--class needs a name");
            }
            windowClass = arguments.takeFirst();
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
