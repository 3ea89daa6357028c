/*
 * Gives the default address opening, file icons and desktop-id cleanup through Qt's desktop
 * services.
 */
#include "platform/Workspace.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>

bool Workspace::openURL(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QIcon Workspace::iconForFile(const QString& path) const
{
    return QFileIconProvider().icon(QFileInfo(path));
}

QString Workspace::withoutDesktopSuffix(QString id)
{
    if (id.endsWith(QLatin1String(".desktop"))) {
        // Eight is the length of ".desktop", so "org.example.App.desktop" becomes
        // "org.example.App".
        id.chop(8);
    }
    return id;
}
