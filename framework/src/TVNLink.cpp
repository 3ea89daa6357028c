// TVNCore::stringIsLink: a small link detector of our own, standing in for the
// platform's link data detector (DESIGN.md). It reports a link when any of
// these occurs anywhere in the text:
//   - a scheme address: scheme "://" followed by anything
//     (http://localhost, file:///tmp/x, myapp://open);
//   - a mailto: address (mailto:someone@somewhere);
//   - an e-mail address whose domain ends in a plausible top-level domain;
//   - a www. form (www.something);
//   - a host.tld form: dot-separated host labels whose last label is a
//     plausible top-level domain (example.com, docs.qt.io/qt-6, shop.example.de:8080).
// "Plausible" means a known generic TLD, any two-letter country code TLD, or
// an internationalised "xn--" label. A text that holds a blank is never a link.
#include "torven/TVNCore.h"

#include "TVNLog.h"

#include <QRegularExpression>
#include <QSet>

namespace {

const QSet<QString> &genericTlds()
{
    static const QSet<QString> tlds = [] {
        // clang-format off: the names stay in rows
        const char *const names[] = {
            // original and sponsored
            "com",
            "org",
            "net",
            "edu",
            "gov",
            "mil",
            "int",
            "arpa",
            "info",
            "biz",
            "name",
            "pro",
            "aero",
            "coop",
            "museum",
            "mobi",
            "asia",
            "tel",
            "travel",
            "jobs",
            "cat",
            "post",
            "xxx",
            // common newer generic TLDs
            "app",
            "dev",
            "page",
            "blog",
            "cloud",
            "online",
            "site",
            "website",
            "store",
            "shop",
            "tech",
            "xyz",
            "club",
            "top",
            "live",
            "news",
            "world",
            "today",
            "life",
            "email",
            "link",
            "space",
            "design",
            "art",
            "studio",
            "agency",
            "media",
            "network",
            "systems",
            "software",
            "digital",
            "solutions",
            "services",
            "company",
            "group",
            "team",
            "zone",
            "wiki",
            "social",
            "chat",
            "one",
            "global",
            "center",
            "city",
            "church",
            "school",
            "academy",
            "education",
            "university",
            "health",
            "care",
            "fit",
            "fun",
            "games",
            "game",
            "guru",
            "host",
            "hosting",
            "photo",
            "photos",
            "pics",
            "pictures",
            "music",
            "video",
            "film",
            "movie",
            "tv",
            "radio",
            "press",
            "mail",
            "icu",
            "vip",
            "work",
            "works",
            "win",
            "bid",
            "loan",
            "money",
            "finance",
            "bank",
            "pay",
            "law",
            "legal",
            "realty",
            "house",
            "homes",
            "estate",
            "land",
            "farm",
            "garden",
            "green",
            "eco",
            "energy",
            "solar",
            "run",
            "bike",
            "cafe",
            "restaurant",
            "pizza",
            "bar",
            "pub",
            "wine",
            "beer",
            "coffee",
            "food",
            "kitchen",
            "recipes",
            "style",
            "fashion",
            "shoes",
            "clothing",
            "jewelry",
            "watch",
            "tips",
            "help",
            "support",
            "review",
            "reviews",
            "guide",
            "codes",
            "tools",
            "build",
            "builders",
            "engineering",
            "science",
            "institute",
            "foundation",
            "community",
            "events",
            "tickets",
            "tours",
            "holiday",
            "hotel",
            "hotels",
            "flights",
            "london",
            "berlin",
            "paris",
            "nyc",
            "tokyo",
            "amsterdam",
            "wien",
            "swiss",
            "bayern",
            "eus",
            "gal",
            "scot",
            "wales",
            "quebec",
            "google",
            "apple",
            "microsoft",
            "amazon",
            "youtube",
            "gmail",
            "android",
            "zip",
            "mov",
            "ninja",
            "rocks",
            "lol",
            "wtf",
            "men",
            "moe",
            "red",
            "blue",
            "pink",
            "black",
            "gold",
            "plus",
            "love",
            "cool",
            "new",
            "now",
            "llc",
            "inc",
            "ltd",
            "gmbh",
            "co",
        };
        // clang-format on
        QSet<QString> set;
        for (const char *name : names)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return tlds;
}

const QSet<QString> &countryTlds()
{
    // The ISO 3166 based country code top-level domains (and .eu, .uk, .su, .ac).
    static const QSet<QString> tlds = [] {
        const char *const names = "ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi "
                                  "bj bm bn bo bq br bs bt bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu "
                                  "cv cw cx cy cz de dj dk dm do dz ec ee eg er es et eu fi fj fk fm fo fr ga "
                                  "gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id "
                                  "ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la "
                                  "lb lc li lk lr ls lt lu lv ly ma mc md me mg mh mk ml mm mn mo mp mq mr ms "
                                  "mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph "
                                  "pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sk sl "
                                  "sm sn so sr ss st su sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt tv "
                                  "tw tz ua ug uk us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw";
        QSet<QString> set;
        for (const QString &name : QString::fromLatin1(names).split(QLatin1Char(' ')))
            set.insert(name);
        return set;
    }();
    return tlds;
}

bool plausibleTld(const QString &label)
{
    const QString tld = label.toLower();
    if (tld.startsWith(QLatin1String("xn--")) && tld.size() > 4)
        return true;
    return genericTlds().contains(tld) || countryTlds().contains(tld);
}

} // namespace

bool TVNCore::stringIsLink(const QString &text)
{
    try {
        if (text.contains(QLatin1Char(' ')))
            return false;
        if (text.isEmpty())
            return false;

        // scheme://host...
        static const QRegularExpression schemeAddress(
            QStringLiteral(R"((?<![\p{L}\p{N}+.\-])[A-Za-z][A-Za-z0-9+.\-]*://[^\s])"),
            QRegularExpression::UseUnicodePropertiesOption);
        if (schemeAddress.match(text).hasMatch())
            return true;

        // mailto:someone@host
        static const QRegularExpression mailto(QStringLiteral(R"((?<![\p{L}\p{N}])mailto:[^\s@]+@[^\s@]+)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::UseUnicodePropertiesOption);
        if (mailto.match(text).hasMatch())
            return true;

        // www.something
        static const QRegularExpression www(
            QStringLiteral(R"((?<![\p{L}\p{N}_.\-])www\.[\p{L}\p{N}](?:[\p{L}\p{N}\-]*[\p{L}\p{N}])?)"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        if (www.match(text).hasMatch())
            return true;

        // host.tld (also the domain of an e-mail address): one or more labels
        // and a dot before the last label, which must not run on into a letter,
        // a digit or a further label character.
        static const QRegularExpression host(
            QStringLiteral(
                R"((?<![\p{L}\p{N}_\-.])(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]{0,61}[\p{L}\p{N}])?\.)+([A-Za-z]{2,63}|xn--[A-Za-z0-9\-]+)(?![\p{L}\p{N}_\-]|\.[\p{L}\p{N}]))"),
            QRegularExpression::UseUnicodePropertiesOption);
        QRegularExpressionMatchIterator it = host.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (plausibleTld(match.captured(1)))
                return true;
        }
        return false;
    } catch (...) {
        torven::detail::logError(
            QStringLiteral("failed to detect link: %1").arg(torven::detail::currentExceptionText()));
        return false;
    }
}
