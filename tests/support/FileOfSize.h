#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

// Writes a file of `size` bytes at `path`, creating its folder, and answers the
// path. A fixture that cannot be written stops the test run at once.
inline QString writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size || !file.flush()) {
        qFatal("cannot write the fixture %s", qPrintable(path));
    }
    return path;
}
