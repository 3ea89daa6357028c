#include "UserDefaultsController.h"

#include "Console.h"

#include <QFileInfo>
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
    : QObject(parent), iniPath_(iniPath)
{
}

bool UserDefaultsController::isUnreadable() const
{
    const QFileInfo file(iniPath_);
    return file.exists() && !(file.isFile() && file.isReadable());
}

QString UserDefaultsController::storedText(const QString& keyPath) const
{
    const QSettings settings(iniPath_, QSettings::IniFormat);
    const QVariant value = settings.value(settingsKey(keyPath));
    // Unquoted commas split a value into a list; the shortcut is the whole line.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(u',').trimmed();
    }
    return value.toString().trimmed();
}

QKeySequence UserDefaultsController::shortcut(const QString& keyPath) const
{
    const QKeySequence sequence = QKeySequence::fromString(storedText(keyPath), QKeySequence::PortableText);
    // Text that is not a key sequence reads as keys with no code, and modifiers
    // alone ("Ctrl+Shift") as a modifier key; neither is a shortcut.
    for (int i = 0; i < sequence.count(); ++i) {
        const int key = sequence[i].key();
        if (key == Qt::Key_unknown || key == 0 || (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock)) {
            return {};
        }
    }
    return sequence;
}

QString UserDefaultsController::unreadableText(const QString& keyPath) const
{
    return shortcut(keyPath).isEmpty() ? storedText(keyPath) : QString();
}

bool UserDefaultsController::setShortcut(const QString& keyPath, const QKeySequence& sequence)
{
    if (isUnreadable()) {
        qCWarning(lcPlatform).noquote() << "failed to save the shortcuts to " + iniPath_ + ": it is no readable file";
        return false;
    }
    QSettings settings(iniPath_, QSettings::IniFormat);
    const QString key = settingsKey(keyPath);
    const QString text = sequence.toString(QKeySequence::PortableText);
    const bool stored = settings.contains(key);
    if (storedText(keyPath) == text && stored == !sequence.isEmpty()) {
        return true;
    }
    const QVariant previous = settings.value(key);
    if (sequence.isEmpty()) {
        settings.remove(key);
    } else {
        settings.setValue(key, text);
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // QSettings keeps a change it could not write for every later reader of
        // the same file: it is taken back.
        if (stored) {
            settings.setValue(key, previous);
        } else {
            settings.remove(key);
        }
        qCWarning(lcPlatform).noquote() << "failed to save the shortcuts to " + iniPath_;
        return false;
    }
    emit valueChanged(keyPath);
    return true;
}
