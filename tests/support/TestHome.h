#pragma once

#include <QGuiApplication>
#include <QTemporaryDir>

// Private XDG data and cache folders for one test, so no test touches the user's
// own store. Create it before anything asks QStandardPaths for a folder.
class TestHome {
public:
    TestHome()
    {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        QGuiApplication::setDesktopFileName("app.quillo.Tests");
    }
    QString dataFolder() const { return dir.filePath("data/app.quillo.Tests"); }
    QString cacheFolder() const { return dir.filePath("cache/app.quillo.Tests"); }
    QString storePath() const { return dataFolder() + "/snapso.sqlite"; }
    QString settingsPath() const { return dataFolder() + "/snapso.settings"; }

    QTemporaryDir dir;
};
