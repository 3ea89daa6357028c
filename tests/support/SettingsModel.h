#pragma once

#include "support/FakeModel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// A model launched over a settings file with the given entries; savedSettings()
// reads back what the model wrote to it.
struct SettingsModel : FakeModel {
    explicit SettingsModel(const QJsonObject& settings = {})
    {
        QDir().mkpath(home.dataFolder());
        {
            QFile file(home.settingsPath());
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(settings).toJson());
            }
        }
        tm.launch();
    }

    QJsonObject savedSettings() const
    {
        QFile file(home.settingsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
};
