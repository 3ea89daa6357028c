#include "platform/Console.h"

#include <QMutex>
#include <cstdio>
#include <cstdlib>

namespace {
QMutex& consoleMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&consoleMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void fatalError(const QString& message)
{
    say(message);
    const QByteArray bytes = ("Fatal error: " + message + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}
