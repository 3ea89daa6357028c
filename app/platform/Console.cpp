#include "platform/Console.h"

#include <torven/TVNLog.h>

#include <QMutex>
#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcAbout, "quillo.about", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "quillo.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControls, "quillo.controls", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "quillo.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreferences, "quillo.preferences", QtInfoMsg)
Q_LOGGING_CATEGORY(lcShell, "quillo.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "quillo.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "quillo.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "quillo.windows", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTorven, "torven", QtInfoMsg)

namespace {
QtMessageHandler qtHandler = nullptr;

void writeLine(FILE* stream, const QString& line)
{
    static QMutex mutex;
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArrayView category(context.category ? context.category : "");
    if (category.startsWith("quillo.")) {
        writeLine(stdout, message);
    } else if (category == lcTorven().categoryName()) {
        torven::writeSystemLog(
            type == QtInfoMsg || type == QtDebugMsg ? torven::LogLevel::Info : torven::LogLevel::Error, message);
    } else if (qtHandler) {
        qtHandler(type, context, message);
    }
}

void logTorvenMessage(torven::LogLevel level, const QString& message)
{
    if (level == torven::LogLevel::Error) {
        qCWarning(lcTorven).noquote() << message;
    } else {
        qCInfo(lcTorven).noquote() << message;
    }
}
} // namespace

void installConsoleLog()
{
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    if (previous != handleMessage) {
        qtHandler = previous;
    }
    torven::setLogFunction(logTorvenMessage);
}

void fatalError(const QString& message)
{
    qCCritical(lcShell).noquote() << message;
    writeLine(stderr, "Fatal error: " + message);
    std::_Exit(EXIT_FAILURE);
}
