#include "support/LoopbackHttpServer.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <torven/TVNAboutViewController.h>
#include <torven/TVNElidedLabel.h>

namespace {
// Notes the addresses the desktop is asked to open.
class Opened : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were asked for; tests clear it before counting.
    QList<QUrl> urls;
public slots:
    // setUrlHandler finds this slot by its name "open".
    void open(const QUrl& url) { urls.append(url); }
};

// Wraps the entries under "updates", the shape the window reads.
QByteArray updates(const QJsonArray& list)
{
    return QJsonDocument(QJsonObject{{"updates", list}}).toJson();
}

// title_cn is the title plus " (cn)", so a row can tell which of the two titles was shown.
QJsonObject update(const QJsonValue& created, const QString& title)
{
    return {{"created", created}, {"title", title}, {"title_cn", title + " (cn)"}};
}
} // namespace

class TorvenAboutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before any window is built, so every recent-updates request goes to the loopback
        // server.
        qputenv("TORVEN_MAKER_URL", server.base().toUtf8());
        // https addresses go to Opened instead of a browser, until cleanupTestCase removes the
        // handler.
        QDesktopServices::setUrlHandler("https", &opened, "open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

    void buttons();
    void missingInformation();
    void recentUpdates_data();
    void recentUpdates();
    void listsThatShowNothing_data();
    void listsThatShowNothing();
    void longUpdateTitleFitsTwoLines();
    void endlessListIsNotHeld();

private:
    // A single server serves every test; routes are replaced per test, while hit counts add up
    // across them.
    LoopbackHttpServer server;
    Opened opened;
};

void TorvenAboutTest::buttons()
{
    QVariantMap info{{"WindowTitle", "About Tool"}, {"AppName", "Tool"},
                     {"AppVersion", "1.2 (7)"},     {"AppCopyright", "© Maker"},
                     {"ActionTitle1", "Home"},      {"ActionValue1", "https://tool.example/"},
                     {"ActionTitle3", "Help"},      {"ActionValue6", "https://tool.example/six"}};
    std::unique_ptr<TVNAboutWindow> window(TVNCore::setupAboutWindowController(info));
    QVERIFY(window);
    TVNAboutViewController* view = window->contentViewController();
    QCOMPARE(window->windowTitle(), "About Tool");
    QCOMPARE(view->appNameTextField->text(), "Tool");
    QCOMPARE(view->appVersionTextField->text(), "1.2 (7)");
    QCOMPARE(view->appCopyrightTextField->text(), "© Maker");

    // Only button 1 has both its title and its value.
    for (int i = 0; i < TVNAboutViewController::actionCount; ++i) {
        // Button 3 has only a title and button 6 only a value, so both stay hidden and disabled
        // like the unused ones.
        QCOMPARE(view->actionButtons[i]->isHidden(), i != 0);
        QCOMPARE(view->actionButtons[i]->isEnabled(), i == 0);
    }
    QCOMPARE(view->actionButtons[0]->text(), "Home");

    opened.urls.clear();
    view->actionButtons[0]->click();
    QCOMPARE(opened.urls, QList<QUrl>{QUrl("https://tool.example/")});
    // Neither a direct action(6) nor an address with blanks opens anything, so the count stays at
    // the one click.
    view->action(6); // hidden and without a value: nothing to open
    view->urlActionWithValue("not an address with blanks");
    QCOMPARE(opened.urls.size(), 1);
}

void TorvenAboutTest::missingInformation()
{
    // Without an info map, every button and the recent-updates button stay hidden, and no language
    // is set.
    std::unique_ptr<TVNAboutWindow> window(TVNCore::setupAboutWindowController(std::nullopt));
    QVERIFY(window);
    TVNAboutViewController* view = window->contentViewController();
    for (QPushButton* button : view->actionButtons) {
        QVERIFY(button->isHidden());
        QVERIFY(!button->isEnabled());
    }
    QVERIFY(view->recentUpdatesButton->isHidden());
    QVERIFY(view->language.isEmpty());
}

void TorvenAboutTest::recentUpdates_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("buttonTitle");

    // The created values 1, 3 and 2 are out of order; the entry with the largest value, "three",
    // must be picked whatever its place.
    const QByteArray numbers = updates({update(1, "one"), update(3, "three"), update(2, "two")});
    QTest::newRow("English, newest of three") << numbers << "English"
                                              << "three"
                                              << "Recent Updates";
    // A language other than English, or none at all, shows title_cn and the Chinese button title.
    QTest::newRow("other language") << numbers << "简体中文"
                                    << "three (cn)"
                                    << "最近更新";
    QTest::newRow("no language title") << numbers << QString() << "three (cn)"
                                       << "最近更新";
    // ISO time stamps are compared as times, so November wins over the later-listed June.
    QTest::newRow("time stamps") << updates({update("2021-03-01T10:00:00Z", "March"),
                                             update("2021-11-01T10:00:00Z", "November"),
                                             update("2021-06-01T10:00:00Z", "June")})
                                 << "English"
                                 << "November"
                                 << "Recent Updates";
    // An entry with a null time loses to one with a time.
    QTest::newRow("one without a time") << updates({update(QJsonValue(), "undated"), update(5, "five")}) << "English"
                                        << "five"
                                        << "Recent Updates";
}

void TorvenAboutTest::recentUpdates()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, language);
    QFETCH(QString, field);
    QFETCH(QString, buttonTitle);
    server.route("/recent-updates/list.json", list);

    QVariantMap info;
    // A null row leaves the key out entirely, rather than storing an empty title.
    if (!language.isNull()) {
        info.insert("LanguageTitle", language);
    }
    std::unique_ptr<TVNAboutWindow> window(TVNCore::setupAboutWindowController(info));
    TVNAboutViewController* view = window->contentViewController();
    QSignalSpy shown(view, &TVNAboutViewController::recentUpdatesShown);
    window->show();
    // The fetch starts when the window is shown; the signal reports that the list was shown.
    QVERIFY(shown.wait(10000));
    QVERIFY(!view->recentUpdatesButton->isHidden());
    QVERIFY(!view->recentUpdateTextField1->isHidden());
    QCOMPARE(view->recentUpdateTextField1->text(), field);
    QCOMPARE(view->recentUpdatesButton->text(), buttonTitle);
    // The button's address is the server base plus "/recent-updates".
    QCOMPARE(view->actionRecentUpdates, server.base() + "/recent-updates");
}

void TorvenAboutTest::listsThatShowNothing_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("empty updates") << updates({});
    QTest::newRow("no updates") << QByteArray("{}");
    QTest::newRow("updates not an array") << QByteArray(R"({"updates": "new"})");
    QTest::newRow("an update not an object") << updates({update(1, "one"), 2});
    QTest::newRow("top level an array") << QByteArray("[]");
    QTest::newRow("not JSON") << QByteArray("<html>");
    // Ten bytes over the limit, made only of spaces.
    QTest::newRow("too large") << QByteArray(TVNAboutViewController::maxListBytes + 10, ' ');
}

void TorvenAboutTest::listsThatShowNothing()
{
    QFETCH(QByteArray, list);
    server.route("/recent-updates/list.json", list);
    // Hits add up across rows, so this row waits for exactly one more request than before.
    const int before = server.hits("/recent-updates/list.json");
    std::unique_ptr<TVNAboutWindow> window(TVNCore::setupAboutWindowController(QVariantMap{}));
    TVNAboutViewController* view = window->contentViewController();
    QSignalSpy shown(view, &TVNAboutViewController::recentUpdatesShown);
    window->show();
    QTRY_COMPARE(server.hits("/recent-updates/list.json"), before + 1);
    // A short wait gives a late recentUpdatesShown time to arrive, so a count of 0 means
    // something.
    QTest::qWait(200);
    QCOMPARE(shown.count(), 0);
    QVERIFY(view->recentUpdatesButton->isHidden());
    QVERIFY(view->recentUpdateTextField1->isHidden());
}

void TorvenAboutTest::longUpdateTitleFitsTwoLines()
{
    const QString title = QStringLiteral("Torven now draws its about window with the colours of the desktop, "
                                         "reads its recent updates faster and keeps every line it shows whole");
    server.route("/recent-updates/list.json", updates({update(1, title)}));
    std::unique_ptr<TVNAboutWindow> window(
        TVNCore::setupAboutWindowController(QVariantMap{{"LanguageTitle", "English"}}));
    // The narrow window forces the long title to wrap.
    window->resize(320, 420);
    TVNAboutViewController* view = window->contentViewController();
    QSignalSpy shown(view, &TVNAboutViewController::recentUpdatesShown);
    window->show();
    QVERIFY(shown.wait(10000));
    QLabel* field = view->recentUpdateTextField1;
    QTRY_VERIFY(field->isVisible() && field->width() > 0);
    // Lets pending layout events finish before sizes are measured.
    QCoreApplication::processEvents();
    // Wrapped, the title needs more than two lines; the field is as tall as
    // what it draws, so no line is cut through.
    QVERIFY(field->fontMetrics().boundingRect(QRect(0, 0, field->width(), 10000), Qt::TextWordWrap, title).height()
            > 2 * field->fontMetrics().lineSpacing());
    QVERIFY2(field->heightForWidth(field->width()) <= field->height(),
             qPrintable(QStringLiteral("%1 > %2").arg(field->heightForWidth(field->width())).arg(field->height())));
    QCOMPARE(field->text(), title);
    const QStringList lines = view->recentUpdateTextField1->shownLines();
    QCOMPARE(lines.size(), 2);
    // The second line must end in an ellipsis, U+2026, since the text did not fit.
    QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));
    QVERIFY(title.startsWith(lines.first()));
}

// Reading stops at the list's limit: the server gets rid of little more than
// that, what the sockets on the way hold included. A redirect loop costs a few
// requests.
void TorvenAboutTest::endlessListIsNotHeld()
{
    // The endless route streams its body without end; the list address redirects to it.
    server.route("/recent-updates/endless.json", "", LoopbackHttpServer::Behaviour::Endless);
    server.route("/recent-updates/list.json", "/recent-updates/endless.json", LoopbackHttpServer::Behaviour::Redirect);
    std::unique_ptr<TVNAboutWindow> window(TVNCore::setupAboutWindowController(QVariantMap{}));
    TVNAboutViewController* view = window->contentViewController();
    QSignalSpy finished(view, &TVNAboutViewController::recentUpdatesFinished);
    window->show();
    QVERIFY(finished.wait(20000));
    // 16 << 20 is 16777216 bytes of allowance for data held in the sockets on the way.
    const qint64 socketBuffers = 16 << 20;
    QVERIFY2(server.sent("/recent-updates/endless.json") <= TVNAboutViewController::maxListBytes + socketBuffers,
             qPrintable(QString::number(server.sent("/recent-updates/endless.json"))));
    QVERIFY(view->recentUpdatesButton->isHidden());

    // /loop redirects to itself, so only the window's redirect limit stops the fetch.
    server.route("/recent-updates/list.json", "/loop", LoopbackHttpServer::Behaviour::Redirect);
    server.route("/loop", "/loop", LoopbackHttpServer::Behaviour::Redirect);
    // Hiding and then showing the window again starts another fetch, which must also finish.
    window->hide();
    window->show();
    QVERIFY(finished.wait(20000));
    // Qt may send a request again on a connection the server had closed: a
    // few, not fifty.
    QVERIFY2(server.hits("/loop") <= 2 * TVNAboutViewController::maxListRedirects,
             qPrintable(QString::number(server.hits("/loop"))));
}

QTEST_MAIN(TorvenAboutTest)
#include "torven_about_test.moc"
