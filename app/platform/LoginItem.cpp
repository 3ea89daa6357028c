/*
 * Turns the XDG autostart entry on by writing a desktop entry file and off by removing that file.
 * When either step fails, the reason is kept in problem_. The default entry is named after the
 * desktop file name and lives in the autostart folder under the generic config location. It starts
 * the executable that runs now, quoted for the Exec key by execArgument.
 */
#include "platform/LoginItem.h"

#include "base/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

LoginItem::LoginItem()
    : LoginItem(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/"
                    + QGuiApplication::desktopFileName() + ".desktop",
                QCoreApplication::applicationFilePath())
{
}

LoginItem::LoginItem(QString entryPath, QString programPath)
    : entryPath_(std::move(entryPath)), programPath_(std::move(programPath))
{
}

bool LoginItem::isEnabled() const
{
    // Only the file's existence counts; what it holds is never checked.
    return QFileInfo::exists(entryPath_);
}

QString LoginItem::execArgument(const QString& programPath)
{
    // Inside double quotes the entry format escapes " ` $ and \ with a backslash;
    // the value of a key escapes each backslash once more, and a field code's % is
    // written twice.
    QString quoted;
    for (const QChar c : programPath) {
        switch (c.unicode()) {
        case u'"':
        case u'`':
        case u'$':
            // The entry format's backslash is itself doubled for the key value, so a path /opt/a$b
            // is written as "/opt/a\\$b" in the file.
            quoted += QStringLiteral("\\\\") + c;
            break;
        case u'\\':
            // A backslash needs both escapes at once, so one backslash becomes four.
            quoted += QStringLiteral("\\\\\\\\");
            break;
        case u'%':
            quoted += QStringLiteral("%%");
            break;
        case u'\n':
            // Control characters become the key value's own escapes, so the Exec line stays one
            // line of the file.
            quoted += QStringLiteral("\\n");
            break;
        case u'\t':
            quoted += QStringLiteral("\\t");
            break;
        case u'\r':
            quoted += QStringLiteral("\\r");
            break;
        default:
            quoted += c;
        }
    }
    return u'"' + quoted + u'"';
}

bool LoginItem::setEnabled(bool enabled)
{
    problem_.clear();
    // Disabling an entry that is not there succeeds and changes nothing.
    if (!enabled) {
        QFile entry(entryPath_);
        if (entry.exists() && !entry.remove()) {
            problem_ = QCoreApplication::translate("LoginItem", "%1 cannot be removed: %2")
                           .arg(entryPath_, entry.errorString());
            return false;
        }
        return true;
    }
    const QString folder = QFileInfo(entryPath_).path();
    // mkpath also answers true when the folder exists already.
    if (!QDir().mkpath(folder)) {
        problem_ = QCoreApplication::translate("LoginItem", "the folder %1 cannot be made").arg(folder);
        return false;
    }
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Comment=Clipboard manager\n"
                       "Exec=%2\n"
                       "Icon=%3\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(QCoreApplication::applicationName(), execArgument(programPath_), QGuiApplication::desktopFileName());
    // The file is written through writeFileAtomically; when that fails, its failure message goes
    // into problem_.
    if (const Done written = writeFileAtomically(entryPath_, text.toUtf8()); !written) {
        problem_ = QCoreApplication::translate("LoginItem", "%1 cannot be written: %2")
                       .arg(entryPath_, written.failure().message);
        return false;
    }
    return true;
}
