#pragma once

#include <QList>
#include <QTemporaryDir>
#include <algorithm>

// The middle of the measured values (0 when there are none).
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Points this process's XDG data, cache and config folders into `home`, so that a
// benchmark never touches the user's own history.
inline void useXdgFoldersIn(const QTemporaryDir& home)
{
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
}
