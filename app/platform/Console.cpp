/*
 * Routes Qt log messages by category: lines whose category starts with "quillo." go to standard
 * output, those in Torven's category go to Torven's system log, and all others go to the handler
 * installed before. Torven's own log function feeds back into Qt logging under that category, so
 * its messages reach the system log through the same handler.
 */
#include "platform/Console.h"

#include <torven/TVNLog.h>

#include <QMutex>
#include <cstdio>
#include <cstdlib>

namespace {
QtMessageHandler qtHandler = nullptr;

void writeLine(FILE* stream, const QString& line)
{
    // One mutex for both streams keeps lines written from several threads from interleaving; the
    // UTF-8 conversion happens before locking, so the lock covers only the writes.
    static QMutex mutex;
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A message without a category counts as an empty name and falls through to the previous
    // handler.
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
    // A second install would otherwise record handleMessage as its own predecessor, and forwarding
    // would recurse.
    if (previous != handleMessage) {
        qtHandler = previous;
    }
    torven::setLogFunction(logTorvenMessage);
}

void fatalError(const QString& message)
{
    qCCritical(lcShell).noquote() << message;
    writeLine(stderr, "Fatal error: " + message);
    // _Exit skips destructors and atexit handlers; writeLine has already flushed the message.
    std::_Exit(EXIT_FAILURE);
}
