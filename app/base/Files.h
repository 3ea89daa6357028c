#pragma once

#include "base/Outcome.h"

#include <QByteArray>
#include <QString>

// The program's folders and files hold whatever the user copied: folders are made
// private to the user (0700) and files are written whole or not at all (0600).
// A folder that exists already is made private; missing folders on its path are
// made private too, whatever the umask. A failure when it cannot be made private.
Done makePrivateDirectory(const QString& path);
// Gives a file the mode a new file of the user gets (0666 less the umask): a file
// of a private folder that is handed to other programs, which keep its mode when
// they copy it. A failure leaves the file as it was.
Done giveNewFileMode(const QString& path);
// Makes the files directly in the folder private (left so by an older version, or
// by copying the folder by hand).
void makeFilesPrivate(const QString& folder);
// Writes the whole file or leaves what was there.
Done writeFileAtomically(const QString& path, const QByteArray& data);

// Copies `source` to `target` only when it is a regular file whose MD5 digest is
// `md5` (lower-case hex), through a temporary file renamed over `target` at the
// end: whatever was at `target` stays when the copy fails. A FIFO or a device is
// refused without waiting on it. A source that is not taken is a
// Failure::Kind::Refused; a target that could not be written, Storage.
Done copyFileWithDigest(const QString& source, const QString& target, const QString& md5);
// Moves `source`, a file of the program's own, to `target` only when it is a
// regular file whose MD5 digest is `md5`: renamed over `target`, so that no byte
// is copied, or, across file systems, copied as above and then removed.
Done moveFileWithDigest(const QString& source, const QString& target, const QString& md5);
// Creates an empty private file when none exists, or makes the one there private.
Done ensurePrivateFile(const QString& path);
