/*
 * Tests the about manager. It fetches a JSON Feed document from the maker's site, caches its
 * usable entries as about.plist, lists them by language, builds links carrying a ref query and
 * downloads banner images. Fixture points the manager at a loopback HTTP server through an
 * environment variable and gives it a test home and a fake workspace, which records opened links.
 * Tests wait on fetchFinished and bannerFinished. Bad documents, hostile servers, redirect loops
 * and damaged caches must leave any existing cache as it was.
 */
#include "support/ConsoleCapture.h"
#include "support/FakePlatform.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestHome.h"

#include "about/QZAboutData.h"
#include "about/QZAboutManager.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// Builds one feed item with every field the decoder asks for. The date defaults to a valid zoned
// time, and an empty date makes an undated item.
QJsonObject entry(const QString& url, const QString& date = "2020-05-01T10:00:00+0800",
                  const QString& banner = "http://127.0.0.1:9/banner.jpg", const QString& title = "News")
{
    return {{"author", QJsonObject{{"name", "Maker"}}},
            {"banner_image", banner},
            {"content_html", "<p>Hello</p>"},
            {"content_text", "Hello"},
            {"date_modified", date},
            {"date_published", date},
            {"id", url},
            {"summary", "What is new"},
            {"title", title},
            {"url", url}};
}

// Wraps items in a complete feed. decodingIsStrict decodes this document successfully, so the
// extra "unknown" key shows that keys the decoder does not know are tolerated.
QJsonObject feed(const QJsonArray& items)
{
    return {{"author", QJsonObject{{"avatar", "https://maker.example/a.png"}, {"name", "Maker"}}},
            {"description", "News of the maker"},
            {"favicon", "https://maker.example/favicon.png"},
            {"feed_url", "https://maker.example/feed.json"},
            {"home_page_url", "https://maker.example/"},
            {"hubs", QJsonArray{QJsonObject{{"type", "WebSub"}, {"url", "https://hub.example/"}}}},
            {"icon", "https://maker.example/icon.png"},
            {"items", items},
            {"title", "Maker"},
            {"user_comment", "JSON Feed"},
            {"version", "https://jsonfeed.org/version/1"},
            {"unknown", 42}};
}

// Aborts the run when a fixture itself fails to decode, so no test goes on with a document it did
// not mean.
QZAboutData decoded(const QJsonObject& document)
{
    QString error;
    const auto data = QZAboutData::decode(QJsonDocument(document).toJson(), &error);
    if (!data) {
        qFatal("fixture does not decode: %s", qPrintable(error));
    }
    return *data;
}

// Encodes a solid image of the given size as PNG bytes, which the server hands out as a banner.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A manager set up as the program sets it up, in private folders, whose maker's
// site is the test's server.
struct Fixture {
    // Members are built in declaration order, so the server exists when its base address is
    // exported. The manager is declared last, so it is destroyed before the workspace it was
    // given.
    Fixture()
    {
        qputenv("QUILLO_MAKER_URL", server.base().toUtf8());
        manager.setWorkspace(&workspace);
        manager.setup("Snapso", QImage(), "Clipboard in the Cloud", "2.0", "100", "Copyright", "", "", "");
    }
    QString cacheFile() const { return manager.cacheDirectory() + "/about.plist"; }
    // Serves the document as the feed, fetches it and waits for the end.
    void fetch(const QByteArray& document,
               LoopbackHttpServer::Behaviour behaviour = LoopbackHttpServer::Behaviour::Answer)
    {
        // Waits up to 20 seconds for fetchFinished; a fetch that never finishes records a failure.
        server.route("/feed.json", document, behaviour);
        QSignalSpy finished(&manager, &QZAboutManager::fetchFinished);
        manager.fetchFeed();
        QVERIFY(finished.wait(20000));
    }

    TestHome home;
    LoopbackHttpServer server;
    FakeWorkspace workspace;
    QZAboutManager manager;
};
} // namespace

class AboutManagerTest : public QObject {
    Q_OBJECT
private slots:
    void decodingIsStrict_data();
    void decodingIsStrict();
    void fetchReplacesCacheOnlyWithUsableDocuments();
    void dates_data();
    void dates();
    void languages_data();
    void languages();
    void links_data();
    void links();
    void openLinkWaits();
    void banners_data();
    void banners();
    void bannerThatIsNoImage();
    void hostileServers_data();
    void hostileServers();
    void redirects_data();
    void redirects();
    void damagedCache_data();
    void damagedCache();
};

void AboutManagerTest::decodingIsStrict_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("reason");

    // Each "without" row drops one required top-level key from an otherwise complete feed.
    auto without = [](const char* key) {
        QJsonObject document = feed({entry("https://maker.example/a")});
        document.remove(key);
        return QJsonDocument(document).toJson();
    };
    // Each "withItem" row damages the second of two items, so the error must name items[1] and not
    // only look at the first item.
    auto withItem = [](const std::function<void(QJsonObject&)>& change) {
        QJsonObject item = entry("https://maker.example/a");
        change(item);
        return QJsonDocument(feed({entry("https://maker.example/b"), item})).toJson();
    };
    QTest::newRow("no hubs") << without("hubs") << "\"hubs\"";
    QTest::newRow("no version") << without("version") << "\"version\"";
    QTest::newRow("no author") << without("author") << "\"author\"";
    QJsonObject hubsText = feed({});
    hubsText["hubs"] = "none";
    QTest::newRow("hubs not an array") << QJsonDocument(hubsText).toJson() << "\"hubs\" is not an array";
    QTest::newRow("item without date_modified")
        << withItem([](QJsonObject& i) { i.remove("date_modified"); }) << "\"items[1].date_modified\"";
    QTest::newRow("item title a number") << withItem([](QJsonObject& i) { i["title"] = 7; }) << "\"items[1].title\"";
    QTest::newRow("item author without name")
        << withItem([](QJsonObject& i) { i["author"] = QJsonObject(); }) << "\"items[1].author.name\"";
    // An item that is a string and not an object must be refused with its index.
    QTest::newRow("item not an object") << QByteArray(QJsonDocument(feed({QJsonValue("x")})).toJson()) << "items[0]";
    QTest::newRow("array document") << QByteArray("[]") << "not an object";
    QTest::newRow("not JSON") << QByteArray("<html>") << "not valid JSON";
    QTest::newRow("empty") << QByteArray() << "not valid JSON";
}

// Besides the row's failure, every row checks that the complete feed still decodes, with its
// single item and its WebSub hub.
void AboutManagerTest::decodingIsStrict()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!QZAboutData::decode(document, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));

    const auto complete = QZAboutData::decode(QJsonDocument(feed({entry("https://maker.example/a")})).toJson(), &error);
    QVERIFY(complete);
    QCOMPARE(complete->items.size(), 1);
    QCOMPARE(complete->items.at(0).url, "https://maker.example/a");
    QCOMPARE(complete->hubs.at(0).type, "WebSub");
}

// The first fetch fills the cache. Each later bad answer must leave the file byte for byte as it
// was.
void AboutManagerTest::fetchReplacesCacheOnlyWithUsableDocuments()
{
    Fixture f;
    f.fetch(QJsonDocument(feed({entry("https://maker.example/one"), entry("https://maker.example/two")})).toJson());
    QCOMPARE(f.manager.loadItems().size(), 2);
    const QByteArray cached = readFile(f.cacheFile());
    // The cache file must not be readable by group or others.
    QCOMPARE(QFile::permissions(f.cacheFile()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A document without "hubs": refused whole, the old cache stays.
    QJsonObject noHubs = feed({entry("https://maker.example/three")});
    noHubs.remove("hubs");
    {
        ConsoleCapture console;
        f.fetch(QJsonDocument(noHubs).toJson());
        QVERIFY2(console.text().contains("failed to get data: no value for the key \"hubs\""),
                 qPrintable(console.text()));
    }
    QCOMPARE(readFile(f.cacheFile()), cached);

    // Every entry undated: nothing to keep, the old cache stays.
    f.fetch(QJsonDocument(feed({entry("https://maker.example/four", "")})).toJson());
    QCOMPARE(readFile(f.cacheFile()), cached);

    // The server answers something that is not a feed.
    f.fetch("not found");
    QCOMPARE(readFile(f.cacheFile()), cached);

    // A good document replaces the cache whole.
    f.fetch(QJsonDocument(feed({entry("https://maker.example/five")})).toJson());
    const QList<QZAboutItem> items = f.manager.loadItems();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).contentURL, "https://maker.example/five");
    QCOMPARE(items.at(0).title, "News");
    QCOMPARE(items.at(0).summary, "What is new");
}

void AboutManagerTest::dates_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<QDateTime>("date"); // null: the entry is dropped

    // Every valid row names the same instant, 02:00 UTC on 1 May 2020: 10:00 at +08:00 minus eight
    // hours, or 00:30 at -01:30 plus an hour and a half.
    const QDateTime tenInShanghai(QDate(2020, 5, 1), QTime(2, 0), Qt::UTC);
    QTest::newRow("+0800") << "2020-05-01T10:00:00+0800" << tenInShanghai;
    QTest::newRow("+08:00") << "2020-05-01T10:00:00+08:00" << tenInShanghai;
    QTest::newRow("-0130") << "2020-05-01T00:30:00-0130" << tenInShanghai;
    QTest::newRow("Z") << "2020-05-01T02:00:00Z" << tenInShanghai;
    // A time with no zone, an offset of 25 hours, a missing T, an impossible date or plain words
    // leaves the entry undated, so it is dropped.
    QTest::newRow("no zone") << "2020-05-01T10:00:00" << QDateTime();
    QTest::newRow("zone out of range") << "2020-05-01T10:00:00+2500" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("no T") << "2020-05-01 10:00:00+0800" << QDateTime();
    QTest::newRow("month 13") << "2020-13-01T10:00:00+0800" << QDateTime();
    QTest::newRow("30 February") << "2020-02-30T10:00:00+0800" << QDateTime();
    QTest::newRow("words") << "yesterday" << QDateTime();
}

void AboutManagerTest::dates()
{
    QFETCH(QString, published);
    QFETCH(QDateTime, date);
    Fixture f;
    // The first entry is always valid, so the list holds 1 entry when the tested one is dropped
    // and 2 otherwise, with the tested entry second.
    f.manager.cacheItems(decoded(feed({entry("https://maker.example/dated", "2019-01-01T00:00:00Z"),
                                       entry("https://maker.example/tested", published)})));
    const QList<QZAboutItem> items = f.manager.loadItems();
    QCOMPARE(items.size(), date.isNull() ? 1 : 2);
    if (!date.isNull()) {
        QCOMPARE(items.at(1).date, date);
    }
}

void AboutManagerTest::languages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("listed");

    // The rows tie an entry's language to a path segment. Under English, en and de entries pass,
    // and the upper-case ZH_HANS entry is not taken for Chinese. Under zh_hans only the exact
    // lower-case segment passes, and zh_hant stays out of both.
    const QStringList mixed = {"https://m.example/en/1", "https://m.example/zh_hans/2", "https://m.example/zh_hant/3",
                               "https://m.example/de/4", "https://m.example/ZH_HANS/5"};
    QTest::newRow("English") << "en_us" << mixed
                             << QStringList{"https://m.example/en/1", "https://m.example/de/4",
                                            "https://m.example/ZH_HANS/5"};
    // The language setting itself is compared without regard to case.
    QTest::newRow("English, any case") << "EN_US" << mixed
                                       << QStringList{"https://m.example/en/1", "https://m.example/de/4",
                                                      "https://m.example/ZH_HANS/5"};
    QTest::newRow("Chinese") << "zh_hans" << mixed << QStringList{"https://m.example/zh_hans/2"};
    // With a setting that is no known language, nothing is listed.
    QTest::newRow("untranslated key") << "Language" << mixed << QStringList{};

    QStringList twelve;
    for (int i = 1; i <= 12; ++i) {
        twelve << QString("https://m.example/en/%1").arg(i);
    }
    // At most nine entries are listed, the first nine in feed order. The interleaved row shows
    // that the cap counts only entries of the chosen language.
    QTest::newRow("twelve give nine") << "en_us" << twelve << twelve.mid(0, 9);
    QStringList interleaved;
    for (int i = 1; i <= 12; ++i) {
        interleaved << QString("https://m.example/zh_hans/%1").arg(i) << QString("https://m.example/en/%1").arg(i);
    }
    QStringList nineChinese;
    for (int i = 1; i <= 9; ++i) {
        nineChinese << QString("https://m.example/zh_hans/%1").arg(i);
    }
    QTest::newRow("nine of the language, in feed order") << "zh_hans" << interleaved << nineChinese;
}

void AboutManagerTest::languages()
{
    QFETCH(QString, language);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, listed);
    Fixture f;
    // A fresh manager starts in en_us before the row sets its language.
    QCOMPARE(f.manager.language(), "en_us");
    f.manager.setLanguage(language);
    QJsonArray items;
    for (const QString& url : urls) {
        items.append(entry(url));
    }
    f.manager.cacheItems(decoded(feed(items)));
    QStringList got;
    for (const QZAboutItem& item : f.manager.loadItems()) {
        got << item.contentURL;
    }
    QCOMPARE(got, listed);
}

void AboutManagerTest::links_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("contentURL");
    QTest::addColumn<QString>("itemURL"); // empty: nothing

    // The link adds ref, name, version, build and language to the content address, with a blank
    // encoded as %20.
    QTest::newRow("plain name")
        << "Snapso"
        << "https://m.example/news/1"
        << "https://m.example/news/1?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us";
    QTest::newRow("blank in the name")
        << "Snapso Pro"
        << "https://m.example/a"
        << "https://m.example/a?ref=qzabout&name=Snapso%20Pro&version=2.0&build=100&language=en_us";
    QTest::newRow("address with a query")
        << "Snapso"
        << "https://m.example/a?id=7"
        << "https://m.example/a?id=7?ref=qzabout&name=Snapso&version=2.0&build=100&language=en_us";
    // Without setup, itemURL returns the address unchanged, but openLink opens nothing.
    QTest::newRow("not set up") << QString() << "https://m.example/a"
                                << "https://m.example/a";
    // Text that is not an address, and an empty address, yield no link.
    QTest::newRow("not an address") << "Snapso"
                                    << "not an address"
                                    << "";
    QTest::newRow("empty") << "Snapso"
                           << ""
                           << "";
}

void AboutManagerTest::links()
{
    QFETCH(QString, name);
    QFETCH(QString, contentURL);
    QFETCH(QString, itemURL);
    TestHome home;
    FakeWorkspace workspace;
    QZAboutManager manager;
    manager.setWorkspace(&workspace);
    if (!name.isNull()) {
        manager.setup(name, QImage(), "", "2.0", "100", "", "", "", "");
    }
    const auto url = manager.itemURL(QZAboutItem(QDateTime::currentDateTimeUtc(), "t", "s", "", contentURL));
    QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), itemURL);

    // Before setup no link opens; after it, the link carries the query.
    manager.openLink(contentURL);
    // openLink opens only after openLinkDelayMsecs; the extra 250 ms gives the timer room before
    // the count.
    QTest::qWait(QZAboutManager::openLinkDelayMsecs + 250);
    const bool opens = !name.isNull() && !itemURL.isEmpty();
    QCOMPARE(workspace.opened.size(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(workspace.opened.at(0).toString(QUrl::FullyEncoded), itemURL);
    }
}

void AboutManagerTest::openLinkWaits()
{
    Fixture f;
    QElapsedTimer clock;
    clock.start();
    f.manager.openLink("mailto:support@maker.example?subject=Quillo%20Feedback%20(2.0)");
    // Nothing opens at once; QTRY_COMPARE then polls until the delayed open arrives.
    QVERIFY(f.workspace.opened.isEmpty());
    QTRY_COMPARE(f.workspace.opened.size(), 1);
    QVERIFY(clock.elapsed() >= QZAboutManager::openLinkDelayMsecs);
    QCOMPARE(f.workspace.opened.at(0).scheme(), "mailto");
    // A mailto address that has its own query also gets the ref query added.
    QVERIFY(f.workspace.opened.at(0).toString().contains("?ref=qzabout&name=Snapso"));
}

void AboutManagerTest::banners_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QString>("suffix");

    // Stored banners are scaled by the larger of 110/width and 90/height. For example, 1000x500
    // takes 0.18 and becomes 180x90, 50x50 takes 2.2 and becomes 110x110, 90x1000 takes 110/90 and
    // becomes 110x1222, and the rows that already measure 110 wide or 90 high keep their size.
    QTest::newRow("wide") << "/b/wide.png" << QSize(1000, 500) << QSize(180, 90) << ".png";
    QTest::newRow("small") << "/b/small.jpg" << QSize(50, 50) << QSize(110, 110) << ".jpg";
    QTest::newRow("fits") << "/b/fits" << QSize(300, 90) << QSize(300, 90) << ".jpg";
    // Only a lower-case ".png" ending keeps .png; any other ending, upper case included, gets
    // .jpg, though the file written is PNG in every row.
    QTest::newRow("upper-case PNG") << "/b/upper.PNG" << QSize(110, 90) << QSize(110, 90) << ".jpg";
    QTest::newRow("tall") << "/b/tall.png" << QSize(90, 1000) << QSize(110, 1222) << ".png";
}

void AboutManagerTest::banners()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QSize, stored);
    QFETCH(QString, suffix);
    Fixture f;
    f.server.route(path, png(size.width(), size.height()));
    const QString banner = f.server.url(path);
    const QZAboutItem item(QDateTime::currentDateTimeUtc(), "", "", banner, "");
    const QString target = f.manager.imageFileURL(item);
    // The cache file is named by the MD5 of the banner address plus the suffix, inside the
    // .qzabout folder.
    QVERIFY(target.endsWith("/.qzabout/" + TVNCore::md5FromString(banner) + suffix));

    QSignalSpy finished(&f.manager, &QZAboutManager::bannerFinished);
    f.manager.cacheItems(decoded(feed({entry("https://maker.example/a", "2020-05-01T10:00:00Z", banner)})));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(0).at(0).toString(), target);
    QImageReader reader(target);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), stored);

    // A banner on disk is not fetched again.
    f.manager.cacheImage(item);
    QTest::qWait(100);
    // The server counted one request for this banner, so cacheImage found the stored file and did
    // not fetch it again.
    QCOMPARE(f.server.hits(path), 1);
}

void AboutManagerTest::bannerThatIsNoImage()
{
    Fixture f;
    f.server.route("/b/page.png", "<html>no image</html>");
    f.server.route("/b/huge.png", png(9000, 10));
    QSignalSpy finished(&f.manager, &QZAboutManager::bannerFinished);
    const QString page = f.server.url("/b/page.png"), huge = f.server.url("/b/huge.png");
    f.manager.cacheItems(
        decoded(feed({entry("https://maker.example/a", "2020-05-01T10:00:00Z", page),
                      entry("https://maker.example/b", "2020-05-01T10:00:00Z", huge),
                      entry("https://maker.example/c", "2020-05-01T10:00:00Z", "file:///etc/passwd")})));
    // The rows expect two bannerFinished signals for the three entries. None of the three banners
    // is stored, yet all three entries still load.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
    const QDir cache(f.manager.cacheDirectory());
    QCOMPARE(cache.entryList(QDir::Files), QStringList{"about.plist"});
    QCOMPARE(f.manager.loadItems().size(), 3);
}

void AboutManagerTest::hostileServers_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("endless document") << int(LoopbackHttpServer::Behaviour::Endless) << true;
    QTest::newRow("document announcing 300 MB") << int(LoopbackHttpServer::Behaviour::Oversized) << true;
    QTest::newRow("silent server") << int(LoopbackHttpServer::Behaviour::Silent) << true;
    QTest::newRow("nobody listening") << int(LoopbackHttpServer::Behaviour::Answer) << false;
}

void AboutManagerTest::hostileServers()
{
    QFETCH(int, behaviour);
    QFETCH(bool, reachable);
    Fixture f;
    f.fetch(QJsonDocument(feed({entry("https://maker.example/kept")})).toJson());
    const QByteArray cached = readFile(f.cacheFile());
    QVERIFY(!cached.isEmpty());

    // An endless document can end only by its size here; a silent server by its time.
    const bool endless = behaviour == int(LoopbackHttpServer::Behaviour::Endless)
                         || behaviour == int(LoopbackHttpServer::Behaviour::Oversized);
    // Endless and oversized answers get a ten-minute timeout, so only the size limit can end them;
    // a silent server gets one second, so only the timeout can end it.
    f.manager.transferTimeoutMsecs = endless ? 10 * 60 * 1000 : 1000;
    if (!reachable) {
        // Port 1 on loopback has nobody listening; changing the variable after setup must take
        // effect on the next fetch.
        qputenv("QUILLO_MAKER_URL", "http://127.0.0.1:1");
    }
    ConsoleCapture console;
    f.fetch("", LoopbackHttpServer::Behaviour(behaviour));
    QCOMPARE(readFile(f.cacheFile()), cached);
    // None of these cases may print a message containing "failed"; they end quietly and keep the
    // cache.
    QVERIFY2(!console.text().contains("failed"), qPrintable(console.text()));
    // Reading stopped at the limit: the server got rid of little more than
    // that, what the sockets on the way hold included.
    const qint64 socketBuffers = 16 << 20;
    // 16 << 20 is 16 MiB allowed for data held in socket buffers beyond maxFeedBytes.
    QVERIFY2(f.server.sent("/feed.json") <= QZAboutManager::maxFeedBytes + socketBuffers,
             qPrintable(QString::number(f.server.sent("/feed.json"))));
}

void AboutManagerTest::redirects_data()
{
    QTest::addColumn<QString>("target"); // where /feed.json redirects to
    QTest::addColumn<bool>("cached");
    QTest::newRow("moved once") << "/moved.json" << true;
    // hop1 leads through hop2 and hop3 to moved.json, three redirects that must still be followed.
    QTest::newRow("moved through three") << "/hop1" << true;
    QTest::newRow("loop") << "/loop" << false;
}

void AboutManagerTest::redirects()
{
    QFETCH(QString, target);
    QFETCH(bool, cached);
    Fixture f;
    const QByteArray document = QJsonDocument(feed({entry("https://maker.example/moved")})).toJson();
    f.server.route("/moved.json", document);
    f.server.route("/hop1", "/hop2", LoopbackHttpServer::Behaviour::Redirect);
    f.server.route("/hop2", "/hop3", LoopbackHttpServer::Behaviour::Redirect);
    f.server.route("/hop3", "/moved.json", LoopbackHttpServer::Behaviour::Redirect);
    f.server.route("/loop", "/loop", LoopbackHttpServer::Behaviour::Redirect);
    // The feed address itself redirects to the row's target; a loop ends with no items cached.
    f.fetch(target.toUtf8(), LoopbackHttpServer::Behaviour::Redirect);
    QCOMPARE(f.manager.loadItems().size(), cached ? 1 : 0);
    // A loop costs a few requests: one per redirect allowed, the one whose
    // redirect is refused, and any that Qt sends again on a connection the
    // server had closed. Not fifty.
    QVERIFY2(f.server.hits("/loop") <= 2 * QZAboutManager::maxRedirects,
             qPrintable(QString::number(f.server.hits("/loop"))));
}

void AboutManagerTest::damagedCache_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("reported");
    // Only bytes that are not JSON are reported. JSON of the wrong shape, a record without summary
    // or a date given as a number read as empty without a message.
    QTest::newRow("not JSON") << QByteArray("bplist00\x01") << true;
    QTest::newRow("an object") << QByteArray(R"({"date":"2020-05-01T02:00:00Z"})") << false;
    QTest::newRow("record without summary")
        << QByteArray(R"([{"date":"2020-05-01T02:00:00Z","title":"t","imageURL":"","contentURL":"https://a"}])")
        << false;
    QTest::newRow("date a number") << QByteArray(
        R"([{"date":1,"title":"t","summary":"","imageURL":"","contentURL":"https://a"}])")
                                   << false;
}

void AboutManagerTest::damagedCache()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, reported);
    Fixture f;
    QFile file(f.cacheFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    ConsoleCapture console;
    QVERIFY(f.manager.loadItems().isEmpty());
    QCOMPARE(console.text().contains("failed to read data: "), reported);
}

QTEST_MAIN(AboutManagerTest)
#include "about_manager_test.moc"
