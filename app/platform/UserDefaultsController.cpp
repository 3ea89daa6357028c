#include "UserDefaultsController.h"

#include "Console.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
QString settingsKey(const QString& keyPath)
{
    return QString(keyPath).replace(u'.', u'/');
}
} // namespace

UserDefaultsController& UserDefaultsController::shared()
{
    static UserDefaultsController controller(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                             + "/" QUILLO_APP_ID "/shortcuts.conf");
    return controller;
}

UserDefaultsController::UserDefaultsController(const QString& iniPath, QObject* parent)
    : QObject(parent)
    , iniPath_(iniPath)
{
}

QKeySequence UserDefaultsController::shortcut(const QString& keyPath) const
{
    const QSettings settings(iniPath_, QSettings::IniFormat);
    const QKeySequence sequence = QKeySequence::fromString(settings.value(settingsKey(keyPath)).toString(),
                                                           QKeySequence::PortableText);
    // Text that is not a key sequence reads as keys with no code; such a shortcut
    // could never be pressed.
    for (int i = 0; i < sequence.count(); ++i) {
        if (sequence[i].key() == Qt::Key_unknown || sequence[i].key() == 0) {
            return {};
        }
    }
    return sequence;
}

void UserDefaultsController::setShortcut(const QString& keyPath, const QKeySequence& sequence)
{
    QSettings settings(iniPath_, QSettings::IniFormat);
    const QString key = settingsKey(keyPath);
    const QString text = sequence.toString(QKeySequence::PortableText);
    if (settings.value(key).toString() == text && settings.contains(key) == !sequence.isEmpty()) {
        return;
    }
    if (sequence.isEmpty()) {
        settings.remove(key);
    } else {
        settings.setValue(key, text);
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        say("failed to save the shortcuts to " + iniPath_);
        return;
    }
    emit valueChanged(keyPath);
}
