// Torven: application information, files, strings, digests.
#include <torven/TVNCore.h>
#include <torven/TVNLog.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <sys/stat.h>
#include <unistd.h>

// QtTest runs each private slot as a test function; a slot whose name ends in _data fills a table
// of rows, and the slot of the same name without the suffix runs once per row and reads it with
// QFETCH.
class TestTorvenCore : public QObject {
    Q_OBJECT

private:
    // Creates or truncates the file at path and fills it with the given count of 'x' bytes. A
    // failed QVERIFY or QCOMPARE here returns only from this helper: the failure is recorded, but
    // the calling test goes on.
    static void writeFile(const QString& path, qsizetype bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QFile::write returns the number of bytes it wrote, so equality shows the whole buffer
        // reached the file.
        QCOMPARE(file.write(QByteArray(bytes, 'x')), bytes);
    }

private slots:
    // --- constants ---------------------------------------------------------
    void versionConstants()
    {
        // Both constants are compared literally, so any change to the version string's text,
        // spacing or trailing newline fails here.
        QCOMPARE(TorvenVersionNumber, 1.0);
        QCOMPARE(QByteArray(TorvenVersionString), QByteArray("@(#)PROGRAM:Torven  PROJECT:Torven-1\n"));
    }

    // --- digests -------------------------------------------------------------
    void stringDigests_data()
    {
        // Each row gives an input text and its expected lowercase hex digest for each of the six
        // algorithms.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("sha1");
        QTest::addColumn<QString>("sha224");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("sha384");
        QTest::addColumn<QString>("sha512");
        // QString() is a null string, so this row also checks that a null input hashes like empty
        // input.
        QTest::newRow("empty")
            << QString() << "d41d8cd98f00b204e9800998ecf8427e"
            << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
            << "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"
            << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            << "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"
            << "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931b"
               "d47417a81a538327af927da3e";
        QTest::newRow("abc")
            << "abc"
            << "900150983cd24fb0d6963f7d28e17f72"
            << "a9993e364706816aba3e25717850c26c9cd0d89d"
            << "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"
            << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            << "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"
            << "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
               "3643ce80e2a9ac94fa54ca49f";
    }

    // Checks that three interfaces agree for every row: the Hashes functions that return hex text,
    // the Hashes functions that return raw digest bytes, and the TVNCore wrappers.
    void stringDigests()
    {
        QFETCH(QString, text);
        QFETCH(QString, md5);
        QFETCH(QString, sha1);
        QFETCH(QString, sha224);
        QFETCH(QString, sha256);
        QFETCH(QString, sha384);
        QFETCH(QString, sha512);
        QCOMPARE(Hashes::md5(text), md5);
        QCOMPARE(Hashes::sha1(text), sha1);
        QCOMPARE(Hashes::sha224(text), sha224);
        QCOMPARE(Hashes::sha256(text), sha256);
        QCOMPARE(Hashes::sha384(text), sha384);
        QCOMPARE(Hashes::sha512(text), sha512);
        // Hex text uses two characters per byte, so these lengths fix the digest sizes; for
        // example, 32 characters means a 16-byte MD5 digest.
        QCOMPARE(md5.size(), 32);
        QCOMPARE(sha1.size(), 40);
        QCOMPARE(sha224.size(), 56);
        QCOMPARE(sha256.size(), 64);
        QCOMPARE(sha384.size(), 96);
        QCOMPARE(sha512.size(), 128);
        QCOMPARE(TVNCore::md5FromString(text), md5);
        QCOMPARE(TVNCore::sha1FromString(text), sha1);

        // The byte-array functions are given the UTF-8 bytes of the text. Their results matching
        // the QString functions shows that the text is hashed as UTF-8.
        const QByteArray data = text.toUtf8();
        // QByteArray::toHex writes lowercase letters, which is why the expected strings in the
        // table are lowercase.
        QCOMPARE(Hashes::MD5(data).toHex(), md5.toLatin1());
        QCOMPARE(Hashes::SHA1(data).toHex(), sha1.toLatin1());
        QCOMPARE(Hashes::SHA256(data).toHex(), sha256.toLatin1());
        // The raw digests are half the length of their hex forms: 16, 20 and 32 bytes.
        QCOMPARE(Hashes::MD5(data).size(), 16);
        QCOMPARE(Hashes::SHA1(data).size(), 20);
        QCOMPARE(Hashes::SHA256(data).size(), 32);
        QCOMPARE(Hashes::MD5String(data), md5);
        QCOMPARE(Hashes::SHA1String(data), sha1);
        QCOMPARE(Hashes::SHA256String(data), sha256);
        QCOMPARE(TVNCore::md5StringFromData(data), md5);
        QCOMPARE(TVNCore::sha1StringFromData(data), sha1);
    }

    void stringDigestsUseUtf8()
    {
        // é takes two UTF-8 bytes, and the emoji lies outside the Basic Multilingual Plane, so it
        // is a surrogate pair in the QString and four bytes in UTF-8. Hashing Latin-1 or UTF-16
        // would give a different digest.
        const QString text = QStringLiteral("h\u00E9llo \U0001F600");
        QCOMPARE(Hashes::md5(text), Hashes::MD5String(text.toUtf8()));
        // Cross-checks against QCryptographicHash called directly on the UTF-8 bytes.
        QCOMPARE(Hashes::sha512(text),
                 QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512).toHex()));
    }

    void textWithoutUtf8FormHashesAsEmpty()
    {
        // An unpaired high surrogate has no UTF-8 form. The expected value is the same literal as
        // the "empty" row's MD5, so the whole text is hashed as empty, not as "abc".
        const QString lone = QString(QChar(0xD800)) + QStringLiteral("abc");
        QCOMPARE(Hashes::md5(lone), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        // The same applies to an unpaired low surrogate at the end: the SHA-1 equals the one
        // expected for empty input.
        const QString loneLow = QStringLiteral("abc") + QChar(0xDC00);
        QCOMPARE(Hashes::sha1(loneLow), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    }

    void toHexStringZeroesBuffer()
    {
        // toHexString returns the lowercase hex of the bytes and then overwrites those bytes with
        // zero, as the loop below checks.
        unsigned char buffer[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
        const QString text = Hashes::toHexString(buffer, sizeof buffer);
        QCOMPARE(text, QStringLiteral("00017f80abff"));
        for (unsigned char byte : buffer)
            QCOMPARE(int(byte), 0);

        unsigned char partial[] = {0x12, 0x34, 0x56};
        // With a length of 2, only the first two bytes are encoded and cleared.
        QCOMPARE(Hashes::toHexString(partial, 2), QStringLiteral("1234"));
        QCOMPARE(int(partial[0]), 0);
        QCOMPARE(int(partial[1]), 0);
        QCOMPARE(int(partial[2]), 0x56); // beyond the length: untouched

        // A null pointer or a zero length gives an empty string.
        QVERIFY(Hashes::toHexString(nullptr, 4).isEmpty());
        QVERIFY(Hashes::toHexString(partial, 0).isEmpty());
    }

    // --- application information ----------------------------------------------
    void appVersion()
    {
        // appVersion reads dynamic properties of the application object. Both are cleared first,
        // so results left by earlier tests don't matter.
        QCoreApplication* app = QCoreApplication::instance();
        app->setProperty("CFBundleShortVersionString", QVariant());
        app->setProperty("CFBundleVersion", QVariant());
        QCOMPARE(TVNCore::appVersion(), QStringLiteral("Torven Framework 1.0"));

        app->setProperty("CFBundleShortVersionString", QStringLiteral("2.0"));
        // One property alone is not enough: the fallback is used until both are set.
        QCOMPARE(TVNCore::appVersion(), QStringLiteral("Torven Framework 1.0")); // build missing

        app->setProperty("CFBundleVersion", QStringLiteral("100"));
        // With both properties set, the result has the form "version (build)".
        QCOMPARE(TVNCore::appVersion(), QStringLiteral("2.0 (100)"));

        app->setProperty("CFBundleShortVersionString", QVariant());
        QCOMPARE(TVNCore::appVersion(), QStringLiteral("Torven Framework 1.0")); // version missing
        // Clears the last property so later tests start without it.
        app->setProperty("CFBundleVersion", QVariant());
    }

    void appCopyright()
    {
        QCoreApplication* app = QCoreApplication::instance();
        app->setProperty("NSHumanReadableCopyright", QVariant());
        // The fallback is kept so the result can be compared again after the property is removed.
        const QString fallback = TVNCore::appCopyright();
        QVERIFY(fallback.startsWith(QStringLiteral("Torven Framework\n")));
        // The fallback starts with "Torven Framework" followed by a line break, and contains
        // exactly one line break.
        QCOMPARE(fallback.count(QLatin1Char('\n')), 1); // a two-line text

        app->setProperty("NSHumanReadableCopyright", QStringLiteral("Copyright 2026 Host"));
        QCOMPARE(TVNCore::appCopyright(), QStringLiteral("Copyright 2026 Host"));
        app->setProperty("NSHumanReadableCopyright", QVariant());
        // Once the property is removed, the fallback comes back, so a host value that has been
        // read is not kept.
        QCOMPARE(TVNCore::appCopyright(), fallback);
    }

    void setupAndCleanupOnlyLog()
    {
        // Runs setup and cleanup with the default log output; the test passes as long as neither
        // call fails.
        TVNCore core;
        core.setup();
        core.cleanup();
    }

    // The host may take Torven's messages; without a function of its own they go to syslog again.
    void messagesGoToTheLogFunctionTheHostSets()
    {
        // Static, so the lambda can use it without a capture. A lambda without captures can be
        // passed where a plain function pointer is expected.
        static QList<QPair<torven::LogLevel, QString>> logged;
        // Cleared so that running the test more than once starts with an empty list.
        logged.clear();
        torven::setLogFunction([](torven::LogLevel level, const QString& message) { logged.append({level, message}); });
        TVNCore core;
        core.setup();
        // The hook is removed before cleanup, so only messages from setup are captured.
        torven::setLogFunction(nullptr);
        core.cleanup();
        // Exactly one message is expected: setup's Info line. The extra parentheses keep the
        // braces and commas from being split into separate macro arguments.
        QCOMPARE(logged, (QList<QPair<torven::LogLevel, QString>>{{torven::LogLevel::Info, "TVN Core setup..."}}));
    }

    // --- files -------------------------------------------------------------------
    void fileSize()
    {
        // QTemporaryDir deletes the folder and everything in it when it is destroyed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("a.bin"));
        writeFile(file, 1234);
        QCOMPARE(TVNCore::fileSize(file), quint64(1234));

        // A missing path and an empty path both give 0, not an error.
        QCOMPARE(TVNCore::fileSize(dir.filePath(QStringLiteral("missing"))), quint64(0));
        QCOMPARE(TVNCore::fileSize(QString()), quint64(0));

        // A directory: the size attribute of the entry itself, not of its contents.
        const QString sub = dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir().mkdir(sub));
        writeFile(sub + QStringLiteral("/big"), 100000);
        struct stat st;
        // lstat gives the size of the directory entry itself. The result is compared with that
        // value, not a fixed number, because directory sizes depend on the file system.
        QCOMPARE(::lstat(QFile::encodeName(sub).constData(), &st), 0);
        QCOMPARE(TVNCore::fileSize(sub), quint64(st.st_size));
        // A result below the 100000-byte child shows that the folder's contents are not added up.
        QVERIFY(TVNCore::fileSize(sub) < 100000);

        // A link counts with its own size.
        const QString link = dir.filePath(QStringLiteral("link"));
        // A symbolic link to the 1234-byte file. lstat reports the size of the link itself, not of
        // its target.
        QVERIFY(QFile::link(file, link));
        QCOMPARE(::lstat(QFile::encodeName(link).constData(), &st), 0);
        QCOMPARE(TVNCore::fileSize(link), quint64(st.st_size));
        // A result of 1234 would mean the link had been followed.
        QVERIFY(TVNCore::fileSize(link) != 1234);
    }

    void folderSize()
    {
        // folderSize walks the whole tree below the path and adds up the file sizes.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("one")), 100);
        // Hidden files count too.
        writeFile(dir.filePath(QStringLiteral(".hidden")), 20);
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a/b/c")));
        writeFile(dir.filePath(QStringLiteral("a/two")), 300);
        writeFile(dir.filePath(QStringLiteral("a/b/c/three")), 5000);
        // The total is exactly 100 + 20 + 300 + 5000 = 5420, so the entries of folders a, a/b and
        // a/b/c add nothing themselves.
        QCOMPARE(TVNCore::folderSize(dir.path()), quint64(100 + 20 + 300 + 5000));

        // Links below the folder count with their own size and are not followed.
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("huge")), 70000);
        const QString link = dir.filePath(QStringLiteral("a/link"));
        // The link points to a folder holding 70000 bytes. Only the link's own lstat size is
        // added, so that folder is not entered.
        QVERIFY(QFile::link(outside.path(), link));
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(link).constData(), &st), 0);
        QCOMPARE(TVNCore::folderSize(dir.path()), quint64(100 + 20 + 300 + 5000 + st.st_size));

        // A plain file or a missing path gives 0.
        QCOMPARE(TVNCore::folderSize(dir.filePath(QStringLiteral("one"))), quint64(0));
        // A missing path gives 0.
        QCOMPARE(TVNCore::folderSize(dir.filePath(QStringLiteral("missing"))), quint64(0));
        // An empty path gives 0.
        QCOMPARE(TVNCore::folderSize(QString()), quint64(0));

        // An empty folder gives 0.
        QTemporaryDir empty;
        QCOMPARE(TVNCore::folderSize(empty.path()), quint64(0));
    }

    void folderSizeOfUnreadableFolder()
    {
        // The root user can read a folder whatever its permission bits say, so the check below
        // could not fail there.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f")), 10);
        // With only the write bit left, the folder can be neither listed nor entered.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::WriteOwner));
        // Even though the folder holds a 10-byte file, the result is 0.
        QCOMPARE(TVNCore::folderSize(dir.path()), quint64(0));
        // Gives the permissions back so that QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // --- strings ---------------------------------------------------------------------
    void randomString()
    {
        // QCOMPARE treats a null and an empty QString as equal, so this checks only that nothing
        // comes back for a length of zero.
        QCOMPARE(TVNCore::randomString(0), QString());
        QVERIFY(TVNCore::randomString(0).isEmpty());
        // A negative length also gives an empty string.
        QVERIFY(TVNCore::randomString(-5).isEmpty());
        // Anchored at both ends, so a single character outside ASCII letters and digits fails the
        // match. The * also allows an empty string.
        const QRegularExpression alphabet(QStringLiteral("^[a-zA-Z0-9]*$"));
        const QString sixteen = TVNCore::randomString(16);
        QCOMPARE(sixteen.size(), 16);
        QVERIFY(alphabet.match(sixteen).hasMatch());

        // Every one of the 62 characters turns up in a long text, nothing else does.
        const QString longText = TVNCore::randomString(20000);
        QCOMPARE(longText.size(), 20000);
        QVERIFY(alphabet.match(longText).hasMatch());
        // 62 = 26 + 26 + 10. Over 20000 characters, each one is expected about 322 times, so
        // missing one by chance is extremely unlikely.
        QSet<QChar> seen(longText.begin(), longText.end());
        QCOMPARE(seen.size(), 62);
        // There are 62^32 possible strings, so two equal results point to a fixed or repeating
        // source.
        QVERIFY(TVNCore::randomString(32) != TVNCore::randomString(32));
    }

    void trimmed()
    {
        // Trims ASCII whitespace and also U+00A0, the no-break space.
        QCOMPARE(TVNCore::trimmedFromString(QStringLiteral("  \t\n hello world \r\n\u00A0")),
                 QStringLiteral("hello world"));
        // The Unicode line separator and paragraph separator are trimmed as well.
        QCOMPARE(TVNCore::trimmedFromString(QStringLiteral("\u2028x\u2029")), QStringLiteral("x"));
        QCOMPARE(TVNCore::trimmedFromString(QStringLiteral(" \n ")), QString());
        // Only the ends are trimmed; spaces inside the text are kept.
        QCOMPARE(TVNCore::trimmedFromString(QStringLiteral("a b")), QStringLiteral("a b"));
    }

    void truncated_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("length");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("expected");

        const QString hello = QStringLiteral("Hello world");
        // The length counts UTF-16 units. Without a tail, the first 5 units are kept.
        QTest::newRow("no tail") << hello << quint64(5) << QString() << "Hello";
        // A non-empty tail is added after a single space.
        QTest::newRow("tail") << hello << quint64(5) << "..."
                              << "Hello ...";
        // A tail of one space adds nothing, the same as an empty tail.
        QTest::newRow("blank tail") << hello << quint64(5) << " "
                                    << "Hello";
        QTest::newRow("empty tail") << hello << quint64(5) << ""
                                    << "Hello";
        // A tail of two spaces is added after the separating space, giving three spaces in all.
        QTest::newRow("two blanks tail") << hello << quint64(5) << "  "
                                         << "Hello   ";
        // A length of zero gives an empty result, and the tail is dropped.
        QTest::newRow("length 0") << hello << quint64(0) << "..."
                                  << "";
        QTest::newRow("length 0 empty text") << QString() << quint64(0) << QString() << "";
        // Even when the text is shorter than the length, the tail is still added.
        QTest::newRow("long, tail added anyway") << hello << quint64(50) << "..."
                                                 << "Hello world ...";
        QTest::newRow("exact length") << hello << quint64(11) << QString() << hello;
        // ~0ULL is the largest quint64. The whole text comes back without any overflow in the
        // length arithmetic.
        QTest::newRow("huge length") << hello << quint64(~0ULL) << QString() << hello;
        // Empty text with a non-zero length still gets the space and the tail.
        QTest::newRow("empty text with tail") << QString() << quint64(3) << "..."
                                              << " ...";

        // One code point stored as two UTF-16 units. A cut inside a grapheme cluster is moved
        // forward to the cluster's end, so lengths 1 and 2 both keep the whole emoji.
        const QString grin = QStringLiteral("\U0001F600");
        QTest::newRow("emoji length 1") << grin + "abc" << quint64(1) << QString() << grin;
        QTest::newRow("emoji length 2") << grin + "abc" << quint64(2) << QString() << grin;
        QTest::newRow("emoji length 3") << grin + "abc" << quint64(3) << QString() << grin + "a";
        QTest::newRow("emoji with tail") << grin + "abc" << quint64(1) << "..." << grin + " ...";

        // Three code points joined by two zero-width joiners make 2+1+2+1+2 = 8 units but one
        // cluster, so a length of 3 keeps all 8.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("zwj sequence") << family + "xy" << quint64(3) << QString() << family;
        const QString flags = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
        // Four regional indicators form two flags of 4 units each. A length of 1 keeps the first
        // flag; a length of 5 reaches into the second and keeps both.
        QTest::newRow("flag") << flags << quint64(1) << QString() << flags.left(4);
        QTest::newRow("second flag") << flags << quint64(5) << QString() << flags;
        const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
        // The skin-tone modifier joins the emoji into one cluster, so a cut at unit 2, between
        // them, still keeps both.
        QTest::newRow("skin tone") << thumb + "z" << quint64(2) << QString() << thumb;

        const QString eAcute = QStringLiteral("e\u0301");
        // A length of 1 lands between e and its combining accent, so the accent is kept too.
        QTest::newRow("combining mark") << eAcute + "tude" << quint64(1) << QString() << eAcute;
        QTest::newRow("two combining marks")
            << QStringLiteral("a\u0301\u0323b") << quint64(2) << QString() << QStringLiteral("a\u0301\u0323");
        // A cut that already lies on a cluster boundary stays where it is: "a" alone.
        QTest::newRow("cut after cluster")
            << QStringLiteral("ab\u0301c") << quint64(1) << QString() << QStringLiteral("a");
        // CR LF counts as one cluster, so a cut after CR also keeps LF.
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << quint64(2) << QString() << QStringLiteral("a\r\n");
    }

    void truncated()
    {
        QFETCH(QString, text);
        QFETCH(quint64, length);
        QFETCH(QString, tail);
        QFETCH(QString, expected);
        QCOMPARE(TVNCore::truncatedFromString(text, length, tail), expected);
    }

    void truncatedDefaultTail()
    {
        // With the default tail, nothing is appended.
        QCOMPARE(TVNCore::truncatedFromString(QStringLiteral("Hello world"), 5), QStringLiteral("Hello"));
        const QString grin = QStringLiteral("\U0001F600");
        // Size 2 is the full surrogate pair: the cut moved past the requested single unit.
        QCOMPARE(TVNCore::truncatedFromString(grin + "x", 1).size(), 2);
    }

    void attributedString()
    {
        // Keeps the text together with a paragraph alignment.
        const TVNAttributedString attributed = TVNCore::attributedString(QStringLiteral("one\ntwo"), Qt::AlignHCenter);
        QCOMPARE(attributed.string, QStringLiteral("one\ntwo"));
        // The alignment can be read both directly and through paragraphStyle.
        QCOMPARE(attributed.alignment(), Qt::Alignment(Qt::AlignHCenter));
        QCOMPARE(attributed.paragraphStyle.alignment(), Qt::Alignment(Qt::AlignHCenter));

        QTextDocument document;
        QTextCursor cursor(&document);
        // insertInto writes at the cursor. The newline splits the text into two blocks, and each
        // block gets the alignment, as the loop checks.
        attributed.insertInto(cursor);
        QCOMPARE(document.toPlainText(), QStringLiteral("one\ntwo"));
        QCOMPARE(document.blockCount(), 2);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            QCOMPARE(block.blockFormat().alignment(), Qt::Alignment(Qt::AlignHCenter));

        // Empty text still keeps its alignment.
        const TVNAttributedString right = TVNCore::attributedString(QString(), Qt::AlignRight);
        QVERIFY(right.string.isEmpty());
        QCOMPARE(right.alignment(), Qt::Alignment(Qt::AlignRight));
    }

    void stringIsLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("link");
        // Text that contains a space is never a link, even when a URL is part of it.
        QTest::newRow("blank") << "example text" << false;
        QTest::newRow("blank with url") << "see https://example.com" << false;
        QTest::newRow("word") << "hello" << false;
        QTest::newRow("empty") << "" << false;
        // A bare host is accepted without a scheme, and letter case does not matter.
        QTest::newRow("bare host") << "example.com" << true;
        QTest::newRow("bare host upper") << "EXAMPLE.COM" << true;
        QTest::newRow("subdomain and path") << "docs.qt.io/qt-6/qimage.html" << true;
        QTest::newRow("country tld") << "heise.de" << true;
        QTest::newRow("two-level country") << "bbc.co.uk" << true;
        QTest::newRow("host with port") << "shop.example.org:8080/cart" << true;
        QTest::newRow("www") << "www.example" << true;
        QTest::newRow("http") << "http://example.com/a?b=c#d" << true;
        QTest::newRow("https localhost") << "https://localhost" << true;
        // Any scheme counts, provided something follows it.
        QTest::newRow("custom scheme") << "myapp://open" << true;
        QTest::newRow("file url") << "file:///tmp/x.txt" << true;
        QTest::newRow("scheme without host") << "http://" << false;
        QTest::newRow("mailto") << "mailto:someone@somewhere" << true;
        // Both mailto: addresses and bare e-mail addresses count.
        QTest::newRow("email") << "john.doe@example.com" << true;
        // Punctuation around a host does not stop it being recognised.
        QTest::newRow("inside text") << "(see:example.org)" << true;
        QTest::newRow("punycode") << "xn--bcher-kva.xn--p1ai" << true;
        // From here on, every row is dotted text that is not taken as a host: file suffixes,
        // numbers, abbreviations, a dot at one end, an unknown last part, or a dot between words.
        QTest::newRow("file name") << "notes.txt" << false;
        QTest::newRow("source file") << "main.cpp" << false;
        QTest::newRow("version") << "1.2.3" << false;
        QTest::newRow("abbreviation") << "e.g." << false;
        QTest::newRow("decimal") << "3.14" << false;
        QTest::newRow("trailing dot") << "example." << false;
        QTest::newRow("leading dot") << ".com" << false;
        QTest::newRow("unknown tld") << "foo.notatld" << false;
        QTest::newRow("sentence end") << "done.Next" << false;
    }

    void stringIsLink()
    {
        QFETCH(QString, text);
        QFETCH(bool, link);
        QCOMPARE(TVNCore::stringIsLink(text), link);
    }

    // --- data ----------------------------------------------------------------------------
    void contentType_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("type");
        // Each row maps leading bytes to the type the function should report; a null QString means
        // the data is not recognised.
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF", 3) << "image/jpeg";
        QTest::newRow("png") << QByteArray("\x89\x50\x4E\x47", 4) << "image/png";
        QTest::newRow("gif") << QByteArray("GIF89a") << "image/gif";
        QTest::newRow("tiff II") << QByteArray("II*\0", 4) << "image/tiff";
        QTest::newRow("tiff MM") << QByteArray("MM\0*", 4) << "image/tiff";
        QTest::newRow("webp") << QByteArray("RIFF....WEBP") << "image/webp";
        QTest::newRow("pdf") << QByteArray("%PDF-1.7") << "image/pdf";
        QTest::newRow("bmp") << QByteArray("BM") << "image/bmp";
        // One byte is enough for the result, so the type is decided from the first byte.
        QTest::newRow("one byte") << QByteArray("\x89", 1) << "image/png";
        // A leading zero byte is not recognised, even though "PNG" follows it.
        QTest::newRow("zero") << QByteArray("\0PNG", 4) << QString();
        QTest::newRow("text") << QByteArray("hello") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void contentType()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, type);
        const QString result = TVNCore::contentTypeForImageData(data);
        QCOMPARE(result, type);
        // QCOMPARE does not tell a null QString from an empty one, so this line checks that
        // unrecognised data gives a null string, not an empty one.
        QCOMPARE(result.isNull(), type.isNull());
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication. The appVersion and appCopyright tests need that
// instance for their properties.
QTEST_GUILESS_MAIN(TestTorvenCore)
#include "torven_core_test.moc"
