// What one clipboard change becomes, decided without a model or a queue: the
// offer is read through the pasteboard's interface (an in-memory one here, and
// the real one over Qt's in-process clipboard) and kept under the rules.

#include "support/FakePlatform.h"

#include "core/Capture.h"
#include "core/Variables.h"
#include "platform/ClipboardPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <torven/TVNCore.h>

namespace {
// The plain-text type name used by the offers here; the in-memory pasteboard's data is looked up
// by such names.
const QString kText = "public.utf8-plain-text";
// The cache folder handed to keep; a kept file's copy is expected at kCache/<md5>/<name>.
const QString kCache = "/cache/files";

// Renders a 30 by 20 image of one colour and encodes it through Qt's image writer, passing the
// format name in upper case, so "png" asks for "PNG".
QByteArray encoded(const QString& format, QColor colour = Qt::darkGreen)
{
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format.toUpper().toLatin1().constData());
    return bytes;
}

// A PNG padded to `size` bytes and made unique by its name.
QString makeImageFile(const QString& folder, const QString& name, qint64 size)
{
    // Pads with zero bytes up to size and then appends the name, so two files of equal size still
    // differ and hash differently. For size 4 MiB the file is 4,194,304 bytes plus the name; for
    // size 0 no padding is added, and the file is the encoded PNG plus the name.
    QByteArray bytes = encoded("png");
    bytes.append(QByteArray(qMax<qint64>(0, size - bytes.size()), '\0'));
    bytes.append(name.toUtf8());
    QFile file(folder + "/" + name);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// "type|content" entries; the content "png", "jpeg" or "tiff" stands for a
// picture in that format.
QList<QPair<QString, QByteArray>> offerOf(const QStringList& entries)
{
    QList<QPair<QString, QByteArray>> content;
    for (const QString& entry : entries) {
        // The type is the text before the first bar, and the content is everything after it, later
        // bars included; "public.png|png" gives type public.png with an encoded PNG, and kText +
        // "|" gives empty bytes.
        const QString type = entry.section('|', 0, 0);
        const QString value = entry.section('|', 1);
        const bool picture = QStringList{"png", "jpeg", "tiff"}.contains(value);
        content.append({type, picture ? encoded(value) : value.toUtf8()});
    }
    return content;
}

// What is kept, one line each: "text <text>", "picture <type> <address>",
// "file <name>".
QStringList described(const Capture::Kept& kept)
{
    QStringList lines;
    if (kept.text) {
        lines.append("text " + kept.text->content);
    }
    if (kept.picture) {
        // The last dot-separated part of the type names the picture, so public.png gives png; an
        // empty address leaves the line ending in a blank, as in "picture png ".
        lines.append("picture " + kept.picture->type.section('.', -1) + " " + kept.picture->address);
    }
    for (const Copy& file : kept.files) {
        lines.append("file " + file.content);
    }
    return lines;
}

// One capture pass: read the offer under the rules and, if it can be read, keep it with creation
// time 1000, the cache folder, and a stored check that asks whether a digest is in stored.
Capture::Kept take(const Pasteboard& pasteboard, const Capture::Rules& rules, const QSet<QString>& stored = {})
{
    const std::optional<Capture::Offered> offered = Capture::read(*pasteboard.currentOffer(), rules);
    if (!offered) {
        return {};
    }
    return Capture::keep(*offered, rules, 1000, kCache, [&](const QString& md5) { return stored.contains(md5); });
}

// sizeLimit is in bytes; with 0 the rows below keep no picture and no file, while texts are still
// kept.
Capture::Rules rulesWith(qint64 sizeLimit, qint64 wordLimit = 2000)
{
    Capture::Rules rules;
    rules.wordLimit = wordLimit;
    rules.sizeLimit = sizeLimit;
    return rules;
}

// Content as its owner serves it through Qt, counting what each target and the
// list of targets is asked for.
class CountingMimeData : public QMimeData {
public:
    // Returned by formats(), so a test can set the order of targets independently of the order of
    // the setData calls.
    QStringList offered;
    // These are mutable because formats() and retrieveData() are const but still count their
    // calls.
    mutable int formatReads = 0;
    mutable QHash<QString, int> reads;

    QStringList formats() const override
    {
        ++formatReads;
        return offered;
    }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        ++reads[mime];
        // Counts the read, then serves what setData stored for that target.
        return QMimeData::retrieveData(mime, type);
    }
};
} // namespace

class CaptureCoreTest : public QObject {
    Q_OBJECT

private slots:
    // Texts are kept below the character limit, counted as the user counts
    // characters, and below a size that such a text can have.
    void textLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        // A combining acute accent: "a" followed by any number of them is still one character as
        // the user counts, but each mark adds one UTF-16 unit.
        const QChar acute(0x0301);
        // Four emoji joined by three zero-width joiners make 11 UTF-16 units forming one
        // character, so 1999 of them are 21,989 units, under the size bound.
        const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        QTest::newRow("1999 characters") << QString(1999, 'a') << true;
        QTest::newRow("2000 characters") << QString(2000, 'a') << false;
        // Each of these emoji is two UTF-16 units, so 3998 units count as 1999 characters.
        QTest::newRow("1999 emoji") << QString("😀").repeated(1999) << true;
        QTest::newRow("1,999 family emoji") << family.repeated(1999) << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("one character of a megabyte") << "a" + QString(500000, acute) << false;
        // "a" plus 31,999 marks is 32,000 units and is refused, while one mark fewer is 31,999
        // units and is kept: the size bound lies between them, however few characters there are.
        QTest::newRow("one character of 32,000 units") << "a" + QString(31999, acute) << false;
        QTest::newRow("one character of 31,999 units") << "a" + QString(31998, acute) << true;
    }
    void textLimits()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        FakePasteboard offer;
        offer.setText(text);
        // A size limit of 0 still keeps texts; that limit governs pictures and files.
        const Capture::Kept result = take(offer, rulesWith(0));
        QCOMPARE(described(result), kept ? QStringList{"text " + text} : QStringList());
        // The digest is the md5 of the kept text, and empty when nothing is kept.
        QCOMPARE(result.digest, kept ? TVNCore::md5FromString(text) : QString());
        if (kept) {
            QCOMPARE(result.text->md5, TVNCore::md5FromString(text));
            QCOMPARE(result.text->created, qint64(1000));
            QVERIFY(result.text->isText());
        }
    }

    // A text equal to a keyword, or a file named like one, is not kept; a stored
    // text is not kept again and ends the pass, files and all.
    void keywordsAndStoredCopies()
    {
        QTemporaryDir folder;
        // A file named exactly like the keyword, with no extension.
        const QString photo = makeImageFile(folder.path(), "lunch", 0);
        Capture::Rules rules = rulesWith(1048576);
        rules.keywordFilterOn = true;
        rules.keywords = {"lunch"};
        FakePasteboard offer;
        const auto offerText = [&](const QString& text) {
            // Each offer carries the text and the photo's file address together.
            offer.set({{kText, text.toUtf8()}}, {QUrl::fromLocalFile(photo)});
        };
        offerText("lunch");
        // The text equals the keyword, so neither the text nor the file named lunch is kept.
        QCOMPARE(described(take(offer, rules)), QStringList());
        offerText("Lunch");
        // Matching is exact and case-sensitive: a text in another case, or a longer text
        // containing the keyword, is kept, while the file still matches and is dropped.
        QCOMPARE(described(take(offer, rules)), QStringList({"text Lunch"}));
        offerText("my lunch");
        QCOMPARE(described(take(offer, rules)), QStringList({"text my lunch"}));

        rules.keywordFilterOn = false;
        offerText("lunch");
        // With the filter off, both the text and the file are kept from one offer.
        QCOMPARE(described(take(offer, rules)), QStringList({"text lunch", "file lunch"}));
        // The text's digest is already stored, so the pass keeps nothing, not even the file, and
        // reports the stored digest.
        const Capture::Kept stored = take(offer, rules, {TVNCore::md5FromString("lunch")});
        QCOMPARE(described(stored), QStringList());
        QCOMPARE(stored.digest, TVNCore::md5FromString("lunch")); // the content is that stored copy
    }

    // `echo word` ends in a line end: one trailing line end is not part of the
    // text compared with the keywords.
    void keywordsIgnoreOneTrailingLineEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the keyword") << "hunter2" << true;
        QTest::newRow("LF") << "hunter2\n" << true;
        QTest::newRow("CRLF") << "hunter2\r\n" << true;
        // Only one LF or CRLF is dropped: a second line end, a lone CR, a leading line end or a
        // trailing blank leaves a text that differs from the keyword.
        QTest::newRow("two line ends") << "hunter2\n\n" << false;
        QTest::newRow("CR alone") << "hunter2\r" << false;
        QTest::newRow("leading line end") << "\nhunter2" << false;
        QTest::newRow("trailing blank") << "hunter2 " << false;
        // The comparison stays case-sensitive after the line end is dropped.
        QTest::newRow("other case") << "Hunter2\n" << false;
    }
    void keywordsIgnoreOneTrailingLineEnd()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        Capture::Rules rules = rulesWith(0);
        rules.keywordFilterOn = true;
        rules.keywords = {"hunter2"};
        const auto refusal = Capture::textRefusal(text, rules);
        QCOMPARE(refusal == Capture::TextRefusal::Keyword, refused);
        // A refusal is present only when the text is refused, and then it is the keyword refusal.
        QCOMPARE(refusal.has_value(), refused);
        rules.keywordFilterOn = false;
        // With the filter off, no row is refused.
        QVERIFY(!Capture::textRefusal(text, rules));
    }

    void secretOffersAreNotRead_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("marker"); // "<refused>": offered, never given
        // The concealed type refuses the offer whatever its content, in either case of its name.
        QTest::newRow("concealed type") << "org.nspasteboard.ConcealedType" << QByteArray();
        QTest::newRow("concealed type, other case") << "org.nspasteboard.concealedtype" << QByteArray();
        // The hint type refuses the offer when its content is secret, absent, blank or 7000 bytes
        // long; only the content public lets the offer be read, as checked below.
        QTest::newRow("marked secret") << "x-kde-passwordManagerHint" << QByteArray("secret");
        QTest::newRow("marker refused") << "x-kde-passwordManagerHint" << QByteArray("<refused>");
        QTest::newRow("marker empty") << "x-kde-passwordManagerHint" << QByteArray(" ");
        QTest::newRow("marker longer than a marker")
            << "x-kde-passwordManagerHint" << QByteArray("public ").repeated(1000);
    }
    void secretOffersAreNotRead()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, marker);
        FakePasteboard offer;
        offer.set({{kText, "hunter2"}, {type, marker}});
        if (marker == "<refused>") {
            // Takes away the marker's data, so the type is offered but never given.
            offer.data.remove(type);
        }
        QVERIFY(!Capture::read(*offer.currentOffer(), rulesWith(1)));

        offer.set({{kText, "hunter2"}, {type, "public"}});
        // A public marker lets the offer through, but the concealed type still refuses it.
        QCOMPARE(Capture::read(*offer.currentOffer(), rulesWith(1)).has_value(), type == "x-kde-passwordManagerHint");
    }

    // Password managers and secret stores are filtered whatever the user's
    // list, by the identifiers and names the X11 and Wayland workspaces give:
    // desktop-file id or WM_CLASS class and WM_CLASS class; app id twice.
    void filteredSources_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("appsFilterOn");
        QTest::addColumn<bool>("filtered");
        QTest::newRow("password manager") << "com.agilebits.onepassword"
                                          << "1Password" << false << true;
        QTest::newRow("password manager, any case") << "Com.AgileBits.OnePassword"
                                                    << "1Password" << false << true;
        QTest::newRow("KeePassXC, X11 with its desktop file") << "org.keepassxc.KeePassXC"
                                                              << "KeePassXC" << false << true;
        QTest::newRow("KeePassXC, X11 class only") << "KeePassXC"
                                                   << "KeePassXC" << false << true;
        QTest::newRow("KeePassXC, another desktop id") << "org.example.sandboxed-keepassxc"
                                                       << "keepassxc" << false << true;
        QTest::newRow("KeePassXC, Wayland") << "org.keepassxc.KeePassXC"
                                            << "org.keepassxc.KeePassXC" << true << true;
        QTest::newRow("KeePass 2") << "KeePass2"
                                   << "KeePass2" << false << true;
        QTest::newRow("Bitwarden, X11") << "bitwarden"
                                        << "Bitwarden" << false << true;
        QTest::newRow("Bitwarden, Flatpak on Wayland") << "com.bitwarden.desktop"
                                                       << "com.bitwarden.desktop" << false << true;
        QTest::newRow("1Password, X11 class") << "1password"
                                              << "1Password" << false << true;
        QTest::newRow("Seahorse, Wayland") << "org.gnome.seahorse.Application"
                                           << "org.gnome.seahorse.Application" << false << true;
        QTest::newRow("KWalletManager, X11") << "org.kde.kwalletmanager5"
                                             << "kwalletmanager5" << false << true;
        QTest::newRow("QtPass, other case") << "QTPASS"
                                            << "qtpass" << false << true;
        QTest::newRow("GNOME Secrets, Wayland") << "org.gnome.World.Secrets"
                                                << "org.gnome.World.Secrets" << false << true;
        QTest::newRow("Proton Pass, X11 class") << "proton-pass"
                                                << "Proton Pass" << false << true;
        // A name that only begins like a known one is not filtered, so known names are matched
        // whole.
        QTest::newRow("a name that only starts like one") << "org.keepassxc.KeePassXC.Helper"
                                                          << "KeePassXC-Helper" << false << false;
        QTest::newRow("filtered application") << "org.example.editor"
                                              << "Editor" << true << true;
        QTest::newRow("applications filter off") << "org.example.editor"
                                                 << "Editor" << false << false;
        QTest::newRow("another application") << "org.example.viewer"
                                             << "Viewer" << true << false;
        QTest::newRow("no name") << "org.example.editor"
                                 << "" << true << false;
    }
    void filteredSources()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, name);
        QFETCH(bool, appsFilterOn);
        QFETCH(bool, filtered);
        QCOMPARE(Capture::isFilteredSource(FrontmostApplication{bundle, name}, appsFilterOn, {"editor"}), filtered);
        // Without a known frontmost application nothing is filtered, even with the filter on and a
        // list given.
        QVERIFY(!Capture::isFilteredSource(std::nullopt, true, {"editor"}));
    }

    // Programs offer types of their own before the ones capture reads; the first
    // type capture reads decides. A picture is kept where pictures are (size
    // limit above 0), in the best type offered; a page's picture copied with
    // "Copy Image" keeps its address, else it is the address.
    void theFirstTypeCaptureReadsDecides_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<qint64>("sizeLimit");
        QTest::addColumn<QStringList>("kept");
        const QString chromiumHtml = "public.html|<meta charset='utf-8'><img src=\"https://example.org/pic.png\"/>";
        // The private toolkit types come first and are skipped; the plain text after them decides.
        QTest::newRow("mousepad") << QStringList{"GTK_TEXT_BUFFER_CONTENTS|\x01",
                                                 "application/x-gtk-text-buffer-rich-text|GTKTEXTBUFFERCONTENTS-0001",
                                                 kText + "|two\nlines"}
                                  << qint64(0) << QStringList{"text two\nlines"};
        // Among private office types, the PNG is read and the later bitmap type is not.
        QTest::newRow("Writer picture") << QStringList{
            "application/x-openoffice-svxb;windows_formatname=\"SVXB (StarView Bitmap/Animation)\"|SVXB",
            "public.png|png", "application/x-openoffice-gdimetafile;windows_formatname=\"GDIMetaFile\"|VCLMTF",
            "image/bmp|BM"} << qint64(1) << QStringList{"picture png "};
        // The html's image address is kept with the PNG, and the source-url type beside them is
        // ignored.
        QTest::newRow("Chromium Copy Image")
            << QStringList{chromiumHtml, "public.png|png", "chromium/x-source-url|https://example.org/"} << qint64(1)
            << QStringList{"picture png https://example.org/pic.png"};
        QTest::newRow("Firefox Copy Image")
            << QStringList{"public.html|<html><body>\n<!--StartFragment--><img src=\"file:///home/u/pic.png\" "
                           "alt=\"pic\"><!--EndFragment-->\n</body>\n</html>",
                           "text/_moz_htmlinfo|0,0", "public.png|png", "public.jpeg|jpeg", "public.tiff|tiff"}
            << qint64(1) << QStringList{"picture png file:///home/u/pic.png"};
        // An inline data address is not kept as an address, so the picture has none.
        QTest::newRow("Copy Image of an inline picture")
            << QStringList{"public.html|<img src=\"data:image/png;base64,iVBORw0KGgo=\">", "public.png|png"}
            << qint64(1) << QStringList{"picture png "};
        // With no room for pictures, the same offer keeps the image address as text.
        QTest::newRow("Copy Image without stored pictures") << QStringList{chromiumHtml, "public.png|png"} << qint64(0)
                                                            << QStringList{"text https://example.org/pic.png"};
        // Html that holds more than the image is kept as the address text, not as the picture.
        QTest::newRow("a picture with a caption")
            << QStringList{"public.html|<img src=\"https://example.org/pic.png\"><p>A cat</p>", "public.png|png"}
            << qint64(1) << QStringList{"text https://example.org/pic.png"};
        // Empty texts or addresses after a picture do not take its place.
        QTest::newRow("png and empty text")
            << QStringList{"public.png|png", kText + "|"} << qint64(1) << QStringList{"picture png "};
        QTest::newRow("png and empty address")
            << QStringList{"public.png|png", "public.url|"} << qint64(1) << QStringList{"picture png "};
        // The best type is not simply the first one offered: PNG beats the later types, and TIFF
        // beats a JPEG offered before it.
        QTest::newRow("GTK order") << QStringList{"public.png|png", "public.jpeg|jpeg", "image/bmp|BM",
                                                  "public.tiff|tiff"}
                                   << qint64(1) << QStringList{"picture png "};
        QTest::newRow("jpeg before tiff")
            << QStringList{"public.jpeg|jpeg", "public.tiff|tiff"} << qint64(1) << QStringList{"picture tiff "};
        QTest::newRow("jpeg only") << QStringList{"public.jpeg|jpeg"} << qint64(1) << QStringList{"picture jpeg "};
        // A non-empty text beside a picture is kept instead of the picture.
        QTest::newRow("png and a text") << QStringList{"public.png|png", kText + "|a caption"} << qint64(1)
                                        << QStringList{"text a caption"};
        QTest::newRow("png without stored pictures") << QStringList{"public.png|png"} << qint64(0) << QStringList();
        // A spreadsheet range offers a picture of its cells first: a text over
        // the limit is kept in no form, whether or not it can be read.
        QTest::newRow("png and a text too long to read")
            << QStringList{"public.png|png", kText + "|" + QString(120000, 'x')} << qint64(1) << QStringList();
        QTest::newRow("png and a text over the limit")
            << QStringList{"public.png|png", kText + "|" + QString(2500, 'x')} << qint64(1) << QStringList();
        QTest::newRow("png and an address too long to read")
            << QStringList{"public.png|png", "public.url|https://e.org/" + QString(120000, 'x')} << qint64(1)
            << QStringList();
        QTest::newRow("html picture and a text too long to read")
            << QStringList{chromiumHtml, "public.png|png", kText + "|" + QString(120000, 'x')} << qint64(1)
            << QStringList();
        // The RTF is read from its first brace, so the junk before it is skipped; the hex escapes
        // give é, and \par gives a line end.
        QTest::newRow("rtf")
            << QStringList{"public.rtf|junk{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Hello \\'e9t\\'e9\\par}"} << qint64(0)
            << QStringList{"text Hello \u00e9t\u00e9\n"};
        // No brace means no document, so nothing is kept.
        QTest::newRow("rtf without brace") << QStringList{"public.rtf|no document here"} << qint64(0) << QStringList();
        // Html alone keeps its image address as text; html without an image keeps nothing unless a
        // text type is also offered.
        QTest::newRow("html image") << QStringList{"public.html|<p>look</p><img alt=x src=\"https://e.org/cat.png\">"}
                                    << qint64(0) << QStringList{"text https://e.org/cat.png"};
        QTest::newRow("html without image") << QStringList{"public.html|<b>bold</b>"} << qint64(0) << QStringList();
        QTest::newRow("html with text") << QStringList{"public.html|<b>bold</b>", kText + "|bold"} << qint64(0)
                                        << QStringList{"text bold"};
        // When only unknown or private types are offered, nothing is read, even with room for
        // pictures.
        QTest::newRow("unknown type") << QStringList{"application/x-custom|data"} << qint64(1) << QStringList();
        QTest::newRow("only private types")
            << QStringList{"application/x-private|data", "chromium/x-source-url|x"} << qint64(1) << QStringList();
    }
    void theFirstTypeCaptureReadsDecides()
    {
        QFETCH(QStringList, offered);
        QFETCH(qint64, sizeLimit);
        QFETCH(QStringList, kept);
        FakePasteboard offer;
        offer.set(offerOf(offered));
        // sizeLimit is in MiB here, so 1 becomes 1,048,576 bytes.
        const Capture::Kept result = take(offer, rulesWith(sizeLimit * 1048576));
        QCOMPARE(described(result), kept);
        if (result.picture) {
            const QString type = result.picture->type;
            // The kept picture is exactly the bytes offered under the chosen type, and the digest
            // is their md5.
            QCOMPARE(result.picture->data, offer.data.value(type));
            QCOMPARE(result.digest, TVNCore::md5StringFromData(result.picture->data));
        }
    }

    void imageFiles()
    {
        QTemporaryDir folder;
        // About 4 MiB and 6 MiB: with the 5 MiB limit below, only the smaller one fits.
        const QString small = makeImageFile(folder.path(), "small photo.png", 4 * 1048576);
        const QString large = makeImageFile(folder.path(), "large.png", 6 * 1048576);
        const QString twin = folder.filePath("twin.png");
        // A byte-for-byte copy, so it shares the small file's md5.
        QVERIFY(QFile::copy(small, twin));
        FakePasteboard offer;
        // The file list comes first, then a text; the list also names a missing file and a remote
        // address.
        offer.set({{"public.file-url", {}}, {kText, "/home/u/photos"}},
                  {QUrl::fromLocalFile(small), QUrl::fromLocalFile(large), QUrl::fromLocalFile(twin),
                   QUrl::fromLocalFile(folder.filePath("gone.png")), QUrl("https://example.org/remote.png")});

        // With the limit 0 no file is ever taken, nor listed.
        QCOMPARE(described(take(offer, rulesWith(0))), QStringList());
        const Capture::Kept kept = take(offer, rulesWith(5 * 1048576));
        // Only the small photo is kept: the large one exceeds the limit, the twin has the same
        // digest, the missing file cannot be read and the remote address is not a local file; the
        // text is not kept either.
        QCOMPARE(described(kept), QStringList({"file small photo.png"}));
        const Copy& file = kept.files.first();
        QFile bytes(small);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        QCOMPARE(file.md5, TVNCore::md5StringFromData(bytes.readAll()));
        QCOMPARE(file.url, small);
        // The cache copy's path is kCache, then the md5, then the original file name.
        QCOMPARE(file.curl, kCache + "/" + file.md5 + "/small photo.png");
        QCOMPARE(file.created, qint64(1000));
        QCOMPARE(kept.digest, file.md5);
        // A stored file is not kept again, and is what the content is.
        const Capture::Kept stored = take(offer, rulesWith(5 * 1048576), {file.md5});
        QCOMPARE(described(stored), QStringList());
        QCOMPARE(stored.digest, file.md5);
    }

    // At most 31 new files from one change; stored ones do not count.
    void oneChangeTakesAtMost31NewFiles()
    {
        QTemporaryDir folder;
        QList<QUrl> urls;
        QSet<QString> stored;
        for (int i = 0; i < 40; ++i) {
            // Each size-0 file is the PNG plus its name, so all 40 differ.
            const QString path = makeImageFile(folder.path(), QString("image %1.png").arg(i), 0);
            urls.append(QUrl::fromLocalFile(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The digests of the first five files count as stored.
            if (i < 5) {
                stored.insert(TVNCore::md5StringFromData(file.readAll()));
            }
        }
        FakePasteboard offer;
        offer.set({{"public.file-url", {}}}, urls);
        // Of 40 new files offered, 31 are taken.
        QCOMPARE(take(offer, rulesWith(1048576)).files.size(), 31);
        const QList<Copy> files = take(offer, rulesWith(1048576), stored).files;
        QCOMPARE(files.size(), 31);
        // With five stored, the pass skips them without counting them, starts at image 5 and still
        // takes 31.
        QCOMPARE(files.first().content, "image 5.png");
    }

    // One pass asks the owner once for its targets and once for each target it
    // reads, the file list included, however many types need them.
    void aPassAsksTheOwnerOnceForEachList_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("picture beside a file list") << QStringList{"image/png", "text/uri-list"};
        QTest::newRow("file list first") << QStringList{"text/uri-list", "image/png"};
        QTest::newRow("html beside a file list") << QStringList{"text/html", "text/uri-list", "image/png"};
    }
    void aPassAsksTheOwnerOnceForEachList()
    {
        QFETCH(QStringList, offered);
        QTemporaryDir folder;
        const QString photo = makeImageFile(folder.path(), "photo.png", 0);
        // Handed to the clipboard below, which takes ownership under Qt's rules, so it is not
        // deleted here.
        auto* content = new CountingMimeData;
        content->offered = offered;
        content->setData("image/png", encoded("png"));
        content->setData("text/uri-list", QUrl::fromLocalFile(photo).toEncoded() + "\r\n");
        content->setData("text/html", "<img src=\"https://example.org/pic.png\">");
        ClipboardPasteboard pasteboard;
        QGuiApplication::clipboard()->setMimeData(content);
        // The counters start after the data is installed, so only reads made by the pass count.
        content->formatReads = 0;
        content->reads.clear();

        const Capture::Kept kept = take(pasteboard, rulesWith(1048576));
        // In each order of targets, the photo in the file list is kept.
        QCOMPARE(kept.files.size(), 1);
        QCOMPARE(content->formatReads, 1);
        for (auto read = content->reads.cbegin(); read != content->reads.cend(); ++read) {
            // Any target that is read at all must be read exactly once.
            QVERIFY2(read.value() == 1, qPrintable(read.key() + " read " + QString::number(read.value()) + " times"));
        }
        // The file list is read once, even where several types would use it.
        QCOMPARE(content->reads.value("text/uri-list"), 1);
        // Empties the clipboard so the next row starts without this content.
        QGuiApplication::clipboard()->clear();
    }
};

QTEST_MAIN(CaptureCoreTest)
#include "capture_core_test.moc"
