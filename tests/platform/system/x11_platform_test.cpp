// The platform layer on a real X display (run inside scripts/xsession.sh): the
// clipboard as other programs fill and read it (xclip, and clipboard_owner for
// several targets at once), the frontmost application, notifications and alerts.

#include "platform/ClipboardPasteboard.h"
#include "platform/DBusUserNotifier.h"
#include "platform/MessageBoxAlerts.h"
#include "platform/X11Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// Type identifier the pasteboard gives UTF-8 plain text; other X targets map to identifiers such
// as public.html, or keep their own name.
const QString plainText = "public.utf8-plain-text";

QString shown(const std::optional<QString>& text)
{
    return text.value_or("<none>");
}

// Anything but none, an unset variable included, counts as a running window manager.
bool windowManagerRuns()
{
    return qEnvironmentVariable("XSESSION_WINDOW_MANAGER") != "none";
}

// Runs a tool to its end while this process goes on answering the X server:
// `xclip -o` asks us for our own clipboard content.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // qWaitFor goes on handling events while it waits; a plain waitForFinished would leave xclip's
    // request for our own clipboard unanswered.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        qWarning() << program << arguments << "did not finish";
    }
    // After a timeout, whatever output there is comes back, and the QProcess destructor ends the
    // tool.
    return process.readAllStandardOutput();
}

// Puts text on the clipboard from another program; xclip stays in the background
// as the owner until someone else takes the clipboard.
void xclipIn(const QByteArray& text, const QString& target = "UTF8_STRING")
{
    QProcess xclip;
    // With both outputs on the null device, the owner left in the background keeps no pipe to this
    // process.
    xclip.setStandardOutputFile(QProcess::nullDevice());
    xclip.setStandardErrorFile(QProcess::nullDevice());
    xclip.start("xclip", {"-selection", "clipboard", "-t", target});
    xclip.write(text);
    xclip.closeWriteChannel();
    // The xclip started here exits once it has read its input, while its background copy keeps the
    // clipboard; QVERIFY here leaves only the helper.
    QVERIFY(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000));
}

QByteArray xclipOut(const QString& target)
{
    return run("xclip", {"-selection", "clipboard", "-o", "-t", target});
}

// Another application: owns the clipboard with the given targets and/or shows a
// window. Killed when the test function ends.
class Owner {
public:
    // Starts CLIPBOARD_OWNER and waits up to ten seconds for a first line or for its exit; a line
    // such as ready <window> marks it ready and gives the window id used with xdotool and xprop.
    explicit Owner(const QStringList& arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(CLIPBOARD_OWNER, arguments);
        const bool answered =
            QTest::qWaitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 10000);
        const QList<QByteArray> ready = process_.readLine().trimmed().split(' ');
        // An owner that ended or printed anything else is not ready, and its window id is then
        // whatever the line's second word was.
        ready_ = answered && ready.value(0) == "ready";
        window_ = QString::fromLatin1(ready.value(1));
    }
    // Killed and reaped, so the next test starts with no stray owner.
    ~Owner()
    {
        process_.kill();
        process_.waitForFinished();
    }

    bool isReady() const { return ready_; }
    QString window() const { return window_; }
    // Kills without waiting, which leaves the clipboard with no owner.
    void kill() { process_.kill(); }
    // Stops or continues the owner: a stopped one answers no request.
    void signal(const QString& name) { run("kill", {"-" + name, QString::number(process_.processId())}); }

private:
    QProcess process_;
    bool ready_ = false;
    QString window_;
};

// Runs `work` on another thread while this one goes on handling events, as the
// capture queue reads while the main thread runs.
template <typename Work> auto onWorker(Work work)
{
    // result starts value-initialised and is written by the worker through the reference capture.
    decltype(work()) result{};
    std::unique_ptr<QThread> thread(QThread::create([&] { result = work(); }));
    thread->start();
    // Meanwhile the main thread keeps handling events, which lets it answer requests for its own
    // clipboard content.
    if (!QTest::qWaitFor([&] { return thread->isFinished(); }, 20000)) {
        // Returning while the thread still ran would leave it writing into a destroyed result, so
        // a timeout ends the whole run.
        qFatal("the read on the worker thread did not end");
    }
    return result;
}

QString writePng(const QString& path, Qt::GlobalColor colour)
{
    // An 8 by 6 picture in one colour, saved in the format its suffix names; the path comes back
    // for chaining.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    image.save(path);
    return path;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QPushButton*> buttonsFromLeft(QMessageBox* box)
{
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    // Sorted by x position, that is from left to right as shown.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    return buttons;
}

// Acts on the next modal message box as soon as it shows.
void answerNextAlert(QObject* context, const std::function<void(QMessageBox*)>& answer)
{
    // The poll runs from the event loop, so it fires while the modal box is up and the test is
    // still inside runModal.
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped and deleted after the first box, so each call answers exactly one alert.
            poll->stop();
            poll->deleteLater();
            answer(box);
        }
    });
    poll->start(20);
}

} // namespace

class X11PlatformTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;

private slots:
    void initTestCase()
    {
        QVERIFY(folder_.isValid());
        // Written once for all tests; the temporary folder goes away with the test object.
        writePng(folder_.filePath("red.png"), Qt::red);
    }

    void init()
    {
        // Every test starts from an empty clipboard that nobody owns.
        QGuiApplication::clipboard()->clear();
        // A short wait for the clearing to reach the X server before the next owner appears.
        QTest::qWait(50);
    }

    void textFromAnotherProgram()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        const int before = pasteboard.changeCount();

        xclipIn("Grüße, world");
        // One signal for one change, and none more in the next 200 ms.
        QTRY_COMPARE(changed.count(), 1);
        QTest::qWait(200);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(pasteboard.changeCount(), before + 1);
        // UTF8_STRING is offered as plain text alone.
        QCOMPARE(pasteboard.currentOffer()->types(), QStringList{plainText});
        QCOMPARE(shown(pasteboard.currentOffer()->stringForType(plainText)), "Grüße, world");
        QCOMPARE(pasteboard.currentOffer()->dataForType(plainText).value_or(""), QByteArray("Grüße, world"));
        // No HTML target was offered, so there is no HTML string.
        QCOMPARE(shown(pasteboard.currentOffer()->stringForType("public.html")), "<none>");
    }

    void targetsOfAnotherProgram_data()
    {
        // content holds the owner's target=value pairs; a value starting with @ names a file whose
        // bytes are served, as the picture row shows.
        QTest::addColumn<QStringList>("content");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("readType");
        QTest::addColumn<QString>("string");
        // types are the identifiers expected in the owner's order, readType is the one read back,
        // string its text (null to skip the text check) and data its bytes.
        QTest::addColumn<QByteArray>("data");

        const QByteArray png = fileBytes(folder_.filePath("red.png"));
        // Type order follows the owner's target order, as the next row shows reversed.
        QTest::newRow("html, then text") << QStringList{"text/html=<b>Hi</b>", "text/plain=Hi"}
                                         << QStringList{"public.html", plainText} << "public.html"
                                         << "<b>Hi</b>" << QByteArray("<b>Hi</b>");
        QTest::newRow("text, then html") << QStringList{"text/plain=Hi", "text/html=<b>Hi</b>"}
                                         << QStringList{plainText, "public.html"} << plainText << "Hi"
                                         << QByteArray("Hi");
        // A target with no identifier keeps its own name and is read like any other.
        QTest::newRow("password manager hint")
            << QStringList{"text/plain=hunter2", "x-kde-passwordManagerHint=secret"}
            << QStringList{plainText, "x-kde-passwordManagerHint"} << "x-kde-passwordManagerHint"
            << "secret" << QByteArray("secret");
        // text/rtf and application/rtf share one identifier, listed once, which reads the first
        // target's data, Hi and not Ho.
        QTest::newRow("two rich text types, one identifier")
            << QStringList{"text/rtf={\\rtf1 Hi}", "application/rtf={\\rtf1 Ho}", "text/plain=Hi"}
            << QStringList{"public.rtf", plainText} << "public.rtf"
            << "{\\rtf1 Hi}" << QByteArray("{\\rtf1 Hi}");
        // A null string skips the text check for the picture.
        QTest::newRow("image first") << QStringList{"image/png=@" + folder_.filePath("red.png"), "text/plain=red"}
                                     << QStringList{"public.png", plainText} << "public.png" << QString() << png;
        // image/bmp keeps its name, and application/pdf becomes com.adobe.pdf.
        QTest::newRow("other image types pass") << QStringList{"image/bmp=BM", "application/pdf=%PDF-1.4"}
                                                << QStringList{"image/bmp", "com.adobe.pdf"} << "com.adobe.pdf"
                                                << "%PDF-1.4" << QByteArray("%PDF-1.4");
        // Qt owners add the list as plain text.
        QTest::newRow("web address list") << QStringList{"text/uri-list=https://example.org/a?b=c"}
                                          << QStringList{"public.url", plainText} << "public.url"
                                          << "https://example.org/a?b=c" << QByteArray("https://example.org/a?b=c\r\n");
        // A file address becomes public.file-url, and read as plain text it is the address without
        // a line end.
        QTest::newRow("file list") << QStringList{"text/uri-list=file:///tmp/a.txt"}
                                   << QStringList{"public.file-url", plainText} << plainText << "file:///tmp/a.txt"
                                   << QByteArray("file:///tmp/a.txt");
    }

    void targetsOfAnotherProgram()
    {
        QFETCH(QStringList, content);
        QFETCH(QStringList, types);
        QFETCH(QString, readType);
        QFETCH(QString, string);
        QFETCH(QByteArray, data);

        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        // Started after the spy, so its taking the clipboard is the one change counted.
        Owner owner(content);
        QVERIFY(owner.isReady());
        QTRY_COMPARE(changed.count(), 1);

        QCOMPARE(pasteboard.currentOffer()->types(), types);
        QCOMPARE(pasteboard.currentOffer()->dataForType(readType).value_or("<none>"), data);
        if (!string.isNull()) {
            QCOMPARE(shown(pasteboard.currentOffer()->stringForType(readType)), string);
        }
    }

    void imageFileURLs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("header");
        // The GNOME list starts with an action line, the plain URI list with nothing.
        QTest::newRow("text/uri-list") << "text/uri-list"
                                       << "";
        QTest::newRow("x-special/gnome-copied-files") << "x-special/gnome-copied-files"
                                                      << "copy\n";
    }

    void imageFileURLs()
    {
        QFETCH(QString, target);
        QFETCH(QString, header);
        // The file name holds a space, so its encoded URL must be decoded back to match.
        const QUrl blue = QUrl::fromLocalFile(writePng(folder_.filePath("blue image.png"), Qt::blue));
        const QUrl jpeg = QUrl::fromLocalFile(folder_.filePath("photo.jpg"));
        QImage(4, 4, QImage::Format_RGB32).save(jpeg.toLocalFile(), "JPEG");
        // A .png suffix on text content: the suffix alone must not make it an image.
        QFile fake(folder_.filePath("notes.png"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("not an image");
        fake.close();
        const QString fifo = folder_.filePath("pipe.png");
        // Both rows share the folder, so the second row finds the pipe already made.
        QVERIFY(QFile::exists(fifo) || mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

        // Of these, only the PNG and the JPEG are readable image files; the rest are text under an
        // image name, a missing file, a pipe, a folder and a remote address.
        const QList<QUrl> listed = {blue,
                                    QUrl::fromLocalFile(fake.fileName()),
                                    QUrl::fromLocalFile(folder_.filePath("missing.png")),
                                    QUrl::fromLocalFile(fifo),
                                    QUrl::fromLocalFile(folder_.path()),
                                    QUrl("https://example.org/remote.png"),
                                    jpeg};
        QStringList lines;
        for (const QUrl& url : listed) {
            lines.append(QString::fromLatin1(url.toEncoded()));
        }
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        // The lines are joined with CRLF and follow the header.
        Owner owner({target + "=" + header + lines.join("\r\n")});
        QVERIFY(owner.isReady());
        QTRY_COMPARE(changed.count(), 1);

        // The result keeps the listed order and holds only blue and jpeg.
        QCOMPARE(pasteboard.currentOffer()->imageFileURLs(), (QList<QUrl>{blue, jpeg}));
    }

    // The X server has XFixes: Qt reports other programs' changes, so the
    // clipboard needs no poll, and reading the count does not count again.
    void otherProgramsChangesAreReported()
    {
        ClipboardPasteboard pasteboard;
        QVERIFY(pasteboard.reportsChanges());
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        const int before = pasteboard.changeCount();
        xclipIn("first");
        xclipIn("second");
        QTRY_COMPARE(changed.count(), 2);
        QTest::qWait(200);
        QCOMPARE(pasteboard.changeCount(), before + 2);
        QCOMPARE(shown(pasteboard.currentOffer()->stringForType(plainText)), "second");
    }

    void ownWritesCountOnce()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        xclipIn("theirs");
        QTRY_COMPARE(changed.count(), 1);
        const int theirs = pasteboard.changeCount();

        // Qt reports our own write too, at once; it is counted once and not signalled.
        QVERIFY(pasteboard.writeString("mine"));
        // The count moves at once, before any event is handled.
        QCOMPARE(pasteboard.changeCount(), theirs + 1);
        QTest::qWait(300);
        QCOMPARE(pasteboard.changeCount(), theirs + 1);
        QCOMPARE(changed.count(), 1);
        // Other programs read what was written.
        QCOMPARE(xclipOut("UTF8_STRING"), QByteArray("mine"));
        QCOMPARE(pasteboard.currentOffer()->types(), QStringList{plainText});
        QCOMPARE(shown(pasteboard.currentOffer()->stringForType(plainText)), "mine");

        // Clearing answers the new count, and what is written into the cleared
        // clipboard keeps it, although Qt reports the clearing a second time later.
        const int cleared = pasteboard.clearContents();
        // The write made it theirs + 1, and the clearing makes it theirs + 2.
        QCOMPARE(cleared, theirs + 2);
        QVERIFY(pasteboard.isEmpty());
        const QUrl file = QUrl::fromLocalFile("/tmp/a b.png");
        QVERIFY(pasteboard.writeFileURLs({file}));
        QTest::qWait(300);
        QCOMPARE(pasteboard.changeCount(), cleared);
        QCOMPARE(changed.count(), 1);
        // The file list goes out percent-encoded.
        QCOMPARE(xclipOut("text/uri-list").trimmed(), QByteArray("file:///tmp/a%20b.png"));
        // The GNOME form is the action line copy, then the URL, with no line end.
        QCOMPARE(xclipOut("x-special/gnome-copied-files"), QByteArray("copy\nfile:///tmp/a%20b.png"));

        // Another program's change still counts, and clearing it away is one change.
        xclipIn("theirs again");
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(pasteboard.changeCount(), cleared + 1);
        QCOMPARE(pasteboard.clearContents(), cleared + 2);
        QTest::qWait(300);
        QCOMPARE(pasteboard.changeCount(), cleared + 2);
        QCOMPARE(changed.count(), 2);
        QVERIFY(pasteboard.isEmpty());
        // With nobody owning the clipboard, xclip reads nothing.
        QCOMPARE(xclipOut("UTF8_STRING"), QByteArray());

        // Only the first write fills our clearing; the next one is a change of its own.
        QVERIFY(pasteboard.writeString("again"));
        // Filling the clearing leaves the count at cleared + 2.
        QCOMPARE(pasteboard.changeCount(), cleared + 2);
        QVERIFY(pasteboard.writeString("and again"));
        QCOMPARE(pasteboard.changeCount(), cleared + 3);
    }

    void imageFileGoesBackAsFileAndPicture()
    {
        ClipboardPasteboard pasteboard;
        QTemporaryDir dir;
        const QString path = writePng(dir.filePath("shot.png"), Qt::magenta);
        const QUrl file = QUrl::fromLocalFile(path);
        pasteboard.clearContents();
        QVERIFY(pasteboard.writeImageFile(file, fileBytes(path)));

        // File managers take the URL forms, image programs the picture.
        const QList<QByteArray> targets = xclipOut("TARGETS").split('\n');
        // TARGETS lists one target per line, as xclip prints it.
        for (const QByteArray target : {"text/uri-list", "x-special/gnome-copied-files", "image/png"}) {
            QVERIFY2(targets.contains(target), target.constData());
        }
        // The URI list holds the file's encoded URL.
        QCOMPARE(xclipOut("text/uri-list").trimmed(), file.toEncoded());
        // The picture goes out as the file's own bytes.
        QCOMPARE(xclipOut("image/png"), fileBytes(path));
    }

    void readsFromAnotherThread()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        Owner owner({"text/html=<i>Grüße</i>", "text/plain=Grüße"});
        QVERIFY(owner.isReady());
        QTRY_COMPARE(changed.count(), 1);
        // Types are listed from the worker thread in the owner's order.
        QCOMPARE(onWorker([&] { return pasteboard.currentOffer()->types(); }), (QStringList{"public.html", plainText}));
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType("public.html"); })),
                 "<i>Grüße</i>");

        // STRING is Latin-1.
        xclipIn(QString("Grüße").toLatin1(), "STRING");
        QTRY_COMPARE(changed.count(), 2);
        // The Latin-1 bytes come back as text and as UTF-8 data.
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType(plainText); })), "Grüße");
        QCOMPARE(onWorker([&] { return pasteboard.currentOffer()->dataForType(plainText); }).value_or(""),
                 QByteArray("Grüße"));

        // Our own content: the main thread answers the worker's request.
        QVERIFY(pasteboard.writeString("mine"));
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType(plainText); })), "mine");
    }

    // An owner that stopped answering costs the reader its timeout, not the main
    // thread; once it answers again, so does the reader.
    void stoppedOwnerAnswersNothing()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        Owner owner({"text/plain=stuck"});
        QVERIFY(owner.isReady());
        QTRY_COMPARE(changed.count(), 1);

        // The stopped owner answers no request, so the worker's reads wait out their timeout.
        owner.signal("STOP");
        int ticks = 0;
        // Ticks count main-thread timer events during the worker's reads; at 20 ms each, 20 ticks
        // mean the main thread ran for at least about 400 ms.
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(20);
        // A read that times out gives no types and no string.
        QVERIFY(onWorker([&] { return pasteboard.currentOffer()->types(); }).isEmpty());
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType(plainText); })), "<none>");
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));

        owner.signal("CONT");
        // Once continued, the same owner answers again.
        QCOMPARE(onWorker([&] { return pasteboard.currentOffer()->types(); }), QStringList{plainText});
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType(plainText); })), "stuck");
    }

    void largeContentArrivesWhole()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        QByteArray content;
        // 12 MiB in a pattern that shifts every 4099 bytes, so a piece put in the wrong place
        // differs; for example byte 4099 is (28693 + 1) & 0xff = 22.
        for (int i = 0; i < 12 * 1024 * 1024; ++i) {
            content.append(char((i * 7 + i / 4099) & 0xff));
        }
        xclipIn(content, "application/x-quillo-probe");
        QTRY_COMPARE(changed.count(), 1);
        const auto read =
            onWorker([&] { return pasteboard.currentOffer()->dataForType("application/x-quillo-probe"); });
        QVERIFY(read.has_value());
        // Size is compared first, so a short read fails with a readable message.
        QCOMPARE(read->size(), content.size());
        QVERIFY(*read == content);
    }

    // A read asked for at most so many bytes gives up a larger transfer, sent in
    // one piece or in pieces (INCR), where the owner may say its size up front
    // (Qt does, xclip does not); the reader goes on working afterwards.
    void transfersLargerThanAskedForAreGivenUp_data()
    {
        QTest::addColumn<bool>("byQt");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<bool>("read");
        // At the limit the read succeeds, and one byte over it the read fails.
        QTest::newRow("one piece, within") << false << 1000 << 1000 << true;
        QTest::newRow("one piece, beyond") << false << 1001 << 1000 << false;
        // 3000000 bytes go out in pieces, with the limit at the size and one byte below it.
        QTest::newRow("pieces, within") << false << 3000000 << 3000000 << true;
        QTest::newRow("pieces, beyond") << false << 3000000 << 2999999 << false;
        // The Qt owner states 20000000 bytes up front, well above the 1000000 asked for.
        QTest::newRow("pieces of a size said up front, beyond") << true << 20000000 << 1000000 << false;
    }
    void transfersLargerThanAskedForAreGivenUp()
    {
        QFETCH(bool, byQt);
        QFETCH(int, size);
        QFETCH(int, maxBytes);
        QFETCH(bool, read);
        const QString probe = "application/x-quillo-probe";
        QByteArray content(size, 'x');
        // Every 4099th byte carries a letter, so a misplaced piece shows; for example byte 4099
        // gets 'a' + 17, which is r.
        for (int i = 0; i < size; i += 4099) {
            content[i] = char('a' + i % 26);
        }
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        std::unique_ptr<Owner> owner;
        if (byQt) {
            QFile file(folder_.filePath("probe.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == size);
            file.close();
            // The Qt owner serves the file's bytes for the probe target.
            owner = std::make_unique<Owner>(QStringList{probe + "=@" + file.fileName()});
            QVERIFY(owner->isReady());
        } else {
            xclipIn(content, probe);
        }
        QTRY_COMPARE(changed.count(), 1);

        // maxBytes bounds the read, and beyond it the answer is empty.
        const auto bounded = onWorker([&] { return pasteboard.currentOffer()->dataForType(probe, maxBytes); });
        QCOMPARE(bounded.has_value(), read);
        QVERIFY(!bounded || *bounded == content);
        // xclip quits when a transfer it sends in pieces is given up; Qt goes on.
        if (byQt || read) {
            // A second read, bounded by the whole size, shows that the reader still works after
            // giving up a transfer.
            const auto whole = onWorker([&] { return pasteboard.currentOffer()->dataForType(probe, size); });
            QVERIFY(whole && *whole == content);
        }
    }

    // A list of targets is taken in part beyond a few hundred; the next owner's
    // list is read afresh.
    void longTargetListIsBounded()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        QStringList content;
        // A thousand targets, each named and filled with its number.
        for (int i = 0; i < 1000; ++i) {
            content.append(QString("application/x-quillo-%1=%1").arg(i));
        }
        Owner many(content);
        QVERIFY(many.isReady());
        QTRY_COMPARE(changed.count(), 1);
        const QStringList types = onWorker([&] { return pasteboard.currentOffer()->types(); });
        // Between 200 and 256 targets are kept, taken from the start of the list.
        QVERIFY(types.size() >= 200 && types.size() <= 256);
        QCOMPARE(types.first(), "application/x-quillo-0");
        // A target within the kept part still reads.
        QCOMPARE(
            onWorker([&] { return pasteboard.currentOffer()->dataForType("application/x-quillo-7"); }).value_or(""),
            "7");

        xclipIn("after");
        QTRY_COMPARE(changed.count(), 2);
        // The short list of the next owner replaces the long one whole.
        QCOMPARE(onWorker([&] { return pasteboard.currentOffer()->types(); }), QStringList{plainText});
        QCOMPARE(shown(onWorker([&] { return pasteboard.currentOffer()->stringForType(plainText); })), "after");
    }

    void ownerExits()
    {
        ClipboardPasteboard pasteboard;
        QSignalSpy changed(&pasteboard, &Pasteboard::changed);
        Owner owner({"text/plain=bye"});
        QVERIFY(owner.isReady());
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(pasteboard.currentOffer()->types(), QStringList{plainText});

        // With the owner gone the clipboard has no owner, and that counts as a change of its own.
        owner.kill();
        QTRY_COMPARE(changed.count(), 2);
        // 2 counts the owner taking the clipboard and then leaving it.
        QCOMPARE(pasteboard.changeCount(), 2);
        QVERIFY(pasteboard.isEmpty());
        QCOMPARE(shown(pasteboard.currentOffer()->stringForType(plainText)), "<none>");
        QVERIFY(pasteboard.currentOffer()->imageFileURLs().isEmpty());
    }

    void frontmostApplication()
    {
        if (!windowManagerRuns()) {
            QSKIP("needs a window manager");
        }
        // Two probe windows with their own classes; without desktop-file properties the class
        // stands for both id and name.
        Owner plain({"--class", "QuilloProbe"});
        Owner named({"--class", "ProbeTwo"});
        QVERIFY(plain.isReady() && named.isReady());
        // GTK programs name their desktop file in this property.
        run("xprop", {"-id", named.window(), "-f", "_GTK_APPLICATION_ID", "8u", "-set", "_GTK_APPLICATION_ID",
                      "org.example.ProbeTwo"});
        X11Workspace workspace;
        const auto front = [&] {
            const auto app = workspace.frontmostApplication();
            return app ? app->bundleIdentifier + " / " + app->localizedName : "<none>";
        };

        // --sync waits until the window is active.
        run("xdotool", {"windowactivate", "--sync", plain.window()});
        QTRY_COMPARE(front(), "QuilloProbe / QuilloProbe");
        run("xdotool", {"windowactivate", "--sync", named.window()});
        // The GTK id replaces the class as identifier, and the name stays the class.
        QTRY_COMPARE(front(), "org.example.ProbeTwo / ProbeTwo");

        // KDE programs use their own property, with or without the file's suffix.
        run("xprop", {"-id", plain.window(), "-f", "_KDE_NET_WM_DESKTOP_FILE", "8u", "-set", "_KDE_NET_WM_DESKTOP_FILE",
                      "org.example.probe.desktop"});
        run("xdotool", {"windowactivate", "--sync", plain.window()});
        // The .desktop suffix is dropped from the identifier.
        QTRY_COMPARE(front(), "org.example.probe / QuilloProbe");
    }

    void frontmostWithoutWindowManager()
    {
        if (windowManagerRuns()) {
            QSKIP("needs a display without window manager");
        }
        X11Workspace workspace;
        Owner plain({"--class", "QuilloProbe"});
        QVERIFY(plain.isReady());
        run("xdotool", {"windowfocus", "--sync", plain.window()});
        // Without a window manager the focused window stands for the front one; value_or lets QTRY
        // keep asking while none is found yet.
        QTRY_COMPARE(workspace.frontmostApplication().value_or(FrontmostApplication{}).localizedName, "QuilloProbe");
        QCOMPARE(workspace.frontmostApplication()->bundleIdentifier, "QuilloProbe");
    }

    void notificationReachesTheServer()
    {
        QProcess monitor;
        // Watches every Notify call on the session bus.
        monitor.start("dbus-monitor", {"--session", "interface=org.freedesktop.Notifications,member=Notify"});
        // The monitor prints its own name's signal once it listens.
        QVERIFY(QTest::qWaitFor([&] { return monitor.bytesAvailable() > 0; }, 5000));

        // The copied text is the body: its markup reaches the server as text.
        DBusUserNotifier("app.quillo.Tests")
            .deliver("New copy collected.", "hello <b>there</b> & <a href='x'><img src=\"y.png\"/></a>");
        // call gathers monitor output across both waits, so the later wait also sees the first
        // notification's text.
        QByteArray call;
        QVERIFY(QTest::qWaitFor(
            [&] {
                call += monitor.readAllStandardOutput();
                return call.contains("hello ");
            },
            5000));
        // The body arrives with <, >, & and the double quote escaped as entities and the single
        // quote kept; also checked are the app name, summary, transient hint set to true and
        // expire timeout -1.
        for (const char* part : {"string \"Quillo\"", "string \"New copy collected.\"",
                                 "hello &lt;b&gt;there&lt;/b&gt; &amp; &lt;a href='x'&gt;&lt;img "
                                 "src=&quot;y.png&quot;/&gt;&lt;/a&gt;",
                                 "string \"transient\"", "boolean true", "int32 -1"}) {
            QVERIFY2(call.contains(part), part);
        }
        // The application's icon and desktop entry, both named by its id.
        const QString words = QString::fromUtf8(call).simplified();
        // simplified() puts the monitor's multi-line output on one line with single spaces, so the
        // app name, replaces id 0 and the id as icon, and the desktop-entry hint with the same id,
        // can each be matched as one run.
        for (const char* part : {"string \"Quillo\" uint32 0 string \"app.quillo.Tests\"",
                                 "string \"desktop-entry\" variant string \"app.quillo.Tests\""}) {
            QVERIFY2(words.contains(part), part);
        }
        // The notification server in the session shows exactly this one notification.
        QTRY_COMPARE(run("dunstctl", {"count", "displayed"}).trimmed(), QByteArray("1"));

        // One asked for as the program ends still reaches the server.
        QProcess ending;
        // NOTIFIER_CHILD delivers and returns from main at once.
        ending.start(NOTIFIER_CHILD, {"Quillo cannot save to disk", "Writing snapso.settings failed"});
        QVERIFY(ending.waitForFinished(10000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                call += monitor.readAllStandardOutput();
                return call.contains("Writing snapso.settings failed");
            },
            5000));
    }

    void alertAnswersTheChosenButton()
    {
        MessageBoxAlerts alerts;
        QStringList order;
        answerNextAlert(this, [&](QMessageBox* box) {
            for (QPushButton* button : buttonsFromLeft(box)) {
                order.append(button->text());
            }
            QTest::keyClick(box, Qt::Key_Return);
        });
        // The buttons appear from left to right in the given order, and Return picks the first,
        // answer 0.
        QCOMPARE(alerts.runModal("Are you sure?", "Details.", {"Cancel", "Reset"}), 0);
        QCOMPARE(order, (QStringList{"Cancel", "Reset"}));

        // Escape is the first button, the safe one, as Return is.
        answerNextAlert(this, [](QMessageBox* box) {
            QTest::keyClick(box, Qt::Key_Escape);
            if (box->isVisible()) {
                // Clicking the second button would answer 1 and fail the comparison below.
                buttonsFromLeft(box).value(1)->click(); // Escape ignored
            }
        });
        QCOMPARE(alerts.runModal("Are you sure?", "Details.", {"Cancel", "Reset"}), 0);

        answerNextAlert(this, [](QMessageBox* box) { buttonsFromLeft(box).value(1)->click(); });
        // A click on the second button answers its index, 1.
        QCOMPARE(alerts.runModal("Are you sure?", "Details.", {"Cancel", "Reset"}), 1);
    }
};

QTEST_MAIN(X11PlatformTest)
#include "x11_platform_test.moc"
