/*
 * Gives the maker's addresses: the site and support mailbox come from environment variables when
 * set, else from build-time values, and every page address is built by appending a path to the
 * site.
 */
#include "core/MakerAddresses.h"

namespace {
// An environment variable that is set but empty counts as unset and falls back to the built-in
// value.
QString configured(const char* variable, const char* builtIn)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QString::fromUtf8(builtIn) : value;
}
} // namespace

namespace MakerAddresses {
QString site()
{
    QString address = configured("QUILLO_MAKER_URL", QUILLO_MAKER_URL);
    // Every closing "/" goes, so the paths appended below start with a single one.
    while (address.endsWith('/')) {
        address.chop(1);
    }
    return address;
}

QString feedURL()
{
    return site() + "/feed.json";
}

QString releaseNotesURL()
{
    return site() + "/release-notes/quillo";
}

QString supportMailbox()
{
    return configured("QUILLO_SUPPORT_MAILBOX", QUILLO_SUPPORT_MAILBOX);
}

QString supportPage()
{
    return site() + "/support";
}

QString productPage()
{
    return site() + "/quillo";
}

QString privacyPage()
{
    return productPage() + "/privacy.html";
}

QString storePage()
{
    // Built only from the application id, so the environment cannot override it.
    return QStringLiteral("https://flathub.org/apps/" QUILLO_APP_ID);
}
} // namespace MakerAddresses
