#pragma once

#include <QByteArray>
#include <QString>

// The program's folders and files hold whatever the user copied: folders are made
// private to the user (0700) and files are written whole or not at all (0600).
bool makePrivateDirectory(const QString& path);
bool writeFileAtomically(const QString& path, const QByteArray& data);
// Creates an empty private file when none exists; answers whether one exists now.
bool ensurePrivateFile(const QString& path);
