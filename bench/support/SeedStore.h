#pragma once

#include "core/CopyStore.h"
#include "store/TaskManager.h"

#include <QDateTime>
#include <QDir>
#include <cstdio>
#include <cstdlib>

// Fills the store in `dataFolder` with `recent` text copies spread over the
// window the first load reads, the newest `newestAge` seconds old, and `older`
// copies from before it, newest first, `olderSpacing` seconds apart.
inline void seedStore(const QString& dataFolder, int recent, int older, qint64 newestAge = 0, qint64 olderSpacing = 60)
{
    QDir().mkpath(dataFolder);
    const auto stopOnFailure = [](const auto& outcome) {
        if (!outcome) {
            std::fprintf(stderr, "cannot seed the store: %s\n", qPrintable(outcome.failure().message));
            std::exit(1);
        }
    };
    CopyStore store;
    stopOnFailure(store.open(dataFolder + "/snapso.sqlite"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 window = now - TaskManager::fetchStartDate() - 3600;
    QList<Copy> batch;
    for (int i = 0; i < recent + older; ++i) {
        const bool isRecent = i < recent;
        const qint64 created = isRecent ? now - newestAge - ((window - newestAge) * i) / qMax(1, recent)
                                        : now - window - 86400 - qint64(i - recent) * olderSpacing;
        batch.append(Copy{QString("copied text number %1, a line of the kind people copy: words, a name, "
                                  "maybe an address or a price")
                              .arg(i),
                          created, QString(), QString("%1").arg(i, 32, 16, QChar('0')), QString()});
        if (batch.size() == 10000) {
            stopOnFailure(store.insertCopies(batch));
            batch.clear();
        }
    }
    stopOnFailure(store.insertCopies(batch));
}

// The spacing that spreads `older` copies over five years.
inline qint64 fiveYearsSpacing(int older)
{
    return 5 * 365 * 86400 / qMax(1, older);
}
