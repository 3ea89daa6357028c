#pragma once

#include <QString>

// The maker's addresses. The site and the support mailbox come from the build,
// and the environment overrides them: QUILLO_MAKER_URL (the site, e.g. a
// loopback server in tests) and QUILLO_SUPPORT_MAILBOX.
namespace MakerAddresses {
// The maker's home page, without a closing "/".
QString site();
QString feedURL();
QString releaseNotesURL();
QString supportMailbox();
QString supportPage();
// The product's home page, its privacy page and its page in the application store.
QString productPage();
QString privacyPage();
QString storePage();
} // namespace MakerAddresses
