/*
 * Tests the account key and the record cipher of the sync code. Recovery keys must read back in
 * the forms a user may type and must reject single typos. Record names must be keyed hashes.
 * Sealed fields, check values and files must open only with the same key, account, type, name or
 * field they were sealed with. Each test makes fresh keys through newKey, and the file tests work
 * in temporary folders and compare whole files byte for byte.
 */
#include "sync/AccountKey.h"
#include "sync/RecordCipher.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kAccount = "alice";
const QString kMd5 = "0cc175b9c0f1b6a831c399e269772661";

// Aborts the whole run instead of failing one test, since no test here can go on without a key.
AccountKey newKey()
{
    const std::optional<AccountKey> key = AccountKey::generate();
    if (!key) {
        qFatal("libsodium cannot start");
    }
    return *key;
}

// The bytes are not random: each one is (i * 7919 + 13) % 251, so i = 0 gives 13 and i = 1 gives
// 151, and the same size always yields the same bytes. Since 251 is prime and 7919 is not a
// multiple of it, the pattern repeats only every 251 bytes.
QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char((i * 7919 + 13) % 251);
    }
    return data;
}

// A file that cannot be opened reads as an empty array, so a missing output never equals a
// non-empty plain text.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed or short write aborts the run, so later checks never see a partly written input.
void writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

constexpr qint64 kSlice = RecordCipher::fileSliceBytes;
// Length of the sealed file's fixed header, as the size checks and offsets below assume.
constexpr qint64 kHeader = 24;
// Each slice grows by 17 bytes when sealed, and the tampering tests use this to find slice
// boundaries.
constexpr qint64 kSealedSlice = kSlice + 17;
} // namespace

class SyncCryptoTest : public QObject {
    Q_OBJECT

private slots:
    // The pattern asks for 9 groups of 6 symbols, 54 in all, drawn from digits, capitals and four
    // marks.
    void recoveryKeyRoundTrips()
    {
        const AccountKey key = newKey();
        const QString text = key.recoveryKey();
        QVERIFY2(QRegularExpression("^[0-9A-Z*~$=]{6}(-[0-9A-Z*~$=]{6}){8}$").match(text).hasMatch(), qPrintable(text));
        const std::optional<AccountKey> read = AccountKey::fromRecoveryKey(text);
        QVERIFY(read);
        QCOMPARE(read->bytes(), key.bytes());
        // As a user may type it: lower case, spaces instead of dashes, O for 0 and l for 1.
        QString typed = text.toLower().replace('-', "  ").replace('0', 'o').replace('1', 'l');
        const std::optional<AccountKey> retyped = AccountKey::fromRecoveryKey(typed);
        QVERIFY(retyped);
        QCOMPARE(retyped->bytes(), key.bytes());
    }

    // Positions 0 and 53 are the first and last of the 54 symbols. The swap row at 0 names symbols
    // -1 and 0, and the test body skips it.
    void recoveryKeyTyposAreCaught_data()
    {
        QTest::addColumn<int>("position"); // among the symbols, dashes left out
        QTest::addColumn<QString>("change");
        for (const int position : {0, 1, 20, 52, 53}) {
            QTest::addRow("symbol %d changed", position) << position << "change";
            QTest::addRow("symbols %d and %d swapped", position - 1, position) << position << "swap";
        }
        // Dropping or doubling at position 10 changes the symbol count to 53 or 55.
        QTest::addRow("symbol left out") << 10 << "drop";
        QTest::addRow("symbol doubled") << 10 << "double";
    }

    void recoveryKeyTyposAreCaught()
    {
        QFETCH(int, position);
        QFETCH(QString, change);
        // Every key, not one lucky one: the check must catch the typo in each.
        for (int round = 0; round < 50; ++round) {
            // Dashes are removed, so fromRecoveryKey must accept a dashless key for these rounds
            // to test the check and not the grouping.
            QString symbols = newKey().recoveryKey().remove('-');
            const QString original = symbols;
            if (change == "change") {
                // The replacement always differs from the original: an 'A' becomes 'B' and
                // anything else becomes 'A', and at the last position a 'B' replacement becomes
                // 'C'.
                const QChar replacement = symbols[position] == 'A' ? 'B' : 'A';
                symbols[position] = position == 53 && replacement == 'B' ? 'C' : replacement;
            } else if (change == "swap") {
                // Position 0 has no symbol before it, and swapping two equal symbols changes
                // nothing, so those rounds are skipped instead of being counted as misses.
                if (position == 0 || symbols[position - 1] == symbols[position]) {
                    continue;
                }
                std::swap(symbols[position - 1], symbols[position]);
            } else if (change == "drop") {
                symbols.remove(position, 1);
            } else {
                symbols.insert(position, symbols[position]);
            }
            // The message shows the key before and after the change, so a key that slips through
            // can be reproduced.
            QVERIFY2(!AccountKey::fromRecoveryKey(symbols), qPrintable(original + " -> " + symbols));
        }
    }

    // Names must be 32 lower-case hex characters and depend on the key and the input but not on
    // the account, so two accounts holding the same key get the same name for the same input.
    void recordNamesAreKeyedHashes()
    {
        const AccountKey key = newKey();
        const RecordCipher cipher(key, kAccount);
        const QString name = cipher.recordName(kMd5);
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(name).hasMatch());
        QCOMPARE(RecordCipher(key, "bob").recordName(kMd5), name); // equal copies meet on the server
        QVERIFY(name != kMd5);
        QVERIFY(cipher.recordName("92eb5ffee6ae2fec3ad71c777531578f") != name);
        // The same input under a fresh key gives a different name, so the name is keyed and not a
        // plain function of the input.
        QVERIFY(RecordCipher(newKey(), kAccount).recordName(kMd5) != name);
        // The key id names the key, and is none of its subkeys' outputs.
        QCOMPARE(cipher.keyId(), key.keyId());
        QVERIFY(newKey().keyId() != key.keyId());
    }

    // One row for each way a sealed field may be damaged or opened in the wrong context; only the
    // untouched row may open.
    void sealedFieldsOpenOnlyWhereTheyWereSealed_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addRow("untouched") << "";
        QTest::addRow("nonce byte changed") << "nonce";
        QTest::addRow("ciphertext byte changed") << "ciphertext";
        QTest::addRow("tag byte changed") << "tag";
        QTest::addRow("cut short") << "truncate";
        QTest::addRow("empty") << "empty";
        QTest::addRow("moved to another name") << "name";
        QTest::addRow("given another type") << "type";
        QTest::addRow("another account's") << "account";
        QTest::addRow("another key's") << "key";
    }

    void sealedFieldsOpenOnlyWhereTheyWereSealed()
    {
        QFETCH(QString, tamper);
        const AccountKey key = newKey();
        const RecordCipher cipher(key, kAccount);
        const QString name = cipher.recordName(kMd5);
        const QByteArray plain = R"({"content":"a","md5":"0cc175b9c0f1b6a831c399e269772661"})";
        QByteArray sealed = cipher.seal("Copy", name, plain);
        QVERIFY(!sealed.contains(plain));
        QVERIFY(cipher.seal("Copy", name, plain) != sealed); // a fresh nonce each time
        QString openName = name;
        QString openType = "Copy";
        // Held by pointer so the account and key rows can put a differently built opener in its
        // place.
        std::unique_ptr<RecordCipher> opener = std::make_unique<RecordCipher>(key, kAccount);
        // The offsets follow the layout the rows assume: byte 3 lies in the leading 24-byte nonce,
        // byte 29 in the ciphertext after it, and the last byte in the trailing tag.
        if (tamper == "nonce") {
            sealed[3] = char(sealed[3] ^ 1);
        } else if (tamper == "ciphertext") {
            sealed[24 + 5] = char(sealed[24 + 5] ^ 0x80);
        } else if (tamper == "tag") {
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
        } else if (tamper == "truncate") {
            sealed.chop(1);
        } else if (tamper == "empty") {
            sealed.clear();
        } else if (tamper == "name") {
            openName = cipher.recordName("92eb5ffee6ae2fec3ad71c777531578f");
        } else if (tamper == "type") {
            openType = "Deletion";
        } else if (tamper == "account") {
            opener = std::make_unique<RecordCipher>(key, "mallory");
        } else if (tamper == "key") {
            opener = std::make_unique<RecordCipher>(newKey(), kAccount);
        }
        const std::optional<QByteArray> opened = opener->open(openType, openName, sealed);
        // Only the untouched row opens; every other row must yield no value at all, not a garbled
        // one.
        QCOMPARE(opened.has_value(), tamper.isEmpty());
        if (opened) {
            QCOMPARE(*opened, plain);
        }
    }

    // The check value lets a key be tested against an account without any record. It must accept
    // the same key bytes read back, and refuse another key, another account or a flipped bit.
    void checkValueTellsTheRightKey()
    {
        const AccountKey key = newKey();
        const QByteArray check = RecordCipher(key, kAccount).checkValue();
        // fromBytes builds a separate AccountKey from the raw bytes, so acceptance rests on the
        // bytes and not on the object.
        QVERIFY(RecordCipher(*AccountKey::fromBytes(key.bytes()), kAccount).acceptsCheckValue(check));
        QVERIFY(!RecordCipher(newKey(), kAccount).acceptsCheckValue(check));
        QVERIFY(!RecordCipher(key, "mallory").acceptsCheckValue(check));
        QByteArray changed = check;
        changed[30] = char(changed[30] ^ 4);
        QVERIFY(!RecordCipher(key, kAccount).acceptsCheckValue(changed));
    }

    void filesRoundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        // The sizes straddle the slice boundary: empty, one byte, one short of a slice, exactly
        // one slice, and two slices plus five bytes.
        for (const qint64 size : {qint64(0), qint64(1), kSlice - 1, kSlice, 2 * kSlice + 5}) {
            QTest::addRow("%lld bytes", size) << size;
        }
    }

    void filesRoundTrip()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const RecordCipher cipher(newKey(), kAccount);
        const QByteArray plain = randomBytes(size);
        writeAll(dir.filePath("plain"), plain);
        QVERIFY(cipher.encryptFile(dir.filePath("plain"), dir.filePath("sealed"), "n", "r_img"));
        const QByteArray sealed = readAll(dir.filePath("sealed"));
        // One 17-byte overhead is counted per slice, including a final slice that is present even
        // when short or empty. Size 0 gives 24 + 0 + 17 = 41 bytes, and exactly kSlice gives 24 +
        // kSlice + 34, because the second slice is empty.
        QCOMPARE(sealed.size(), kHeader + size + 17 * (size / kSlice + 1));
        // A byte or two may turn up in any ciphertext; 64 in a row do not.
        if (size >= 64) {
            QVERIFY(!sealed.contains(plain.left(64)));
        }
        // Name and field must be the ones given to encryptFile; changedFilesDoNotOpen shows that a
        // mismatch is refused.
        QVERIFY(cipher.decryptFile(dir.filePath("sealed"), dir.filePath("opened"), "n", "r_img"));
        QCOMPARE(readAll(dir.filePath("opened")), plain);
    }

    void changedFilesDoNotOpen_data()
    {
        QTest::addColumn<QString>("tamper");
        QTest::addRow("byte changed in the first slice") << "byte-first";
        QTest::addRow("byte changed in the last slice") << "byte-last";
        QTest::addRow("last slice cut off") << "drop-last";
        QTest::addRow("last byte cut off") << "chop";
        QTest::addRow("bytes added at the end") << "append";
        QTest::addRow("slices swapped") << "swap";
        QTest::addRow("header only") << "header-only";
        QTest::addRow("moved to another record") << "name";
        QTest::addRow("the thumbnail's place") << "field";
        QTest::addRow("another key's") << "key";
    }

    void changedFilesDoNotOpen()
    {
        QFETCH(QString, tamper);
        QTemporaryDir dir;
        const AccountKey key = newKey();
        const RecordCipher cipher(key, kAccount);
        // 2 * kSlice + 100 bytes seal into the 24-byte header, two full slices of kSealedSlice
        // bytes and a last slice of 100 + 17 = 117 bytes, and the offsets below rely on that
        // layout.
        writeAll(dir.filePath("plain"), randomBytes(2 * kSlice + 100));
        QVERIFY(cipher.encryptFile(dir.filePath("plain"), dir.filePath("sealed"), "n", "r_img"));
        QByteArray sealed = readAll(dir.filePath("sealed"));
        QString name = "n";
        QString field = "r_img";
        const RecordCipher other(newKey(), kAccount);
        const RecordCipher* opener = &cipher;
        if (tamper == "byte-first") {
            sealed[kHeader + 10] = char(sealed[kHeader + 10] ^ 1);
        } else if (tamper == "byte-last") {
            // 30 bytes before the end falls inside the 117-byte last slice.
            sealed[sealed.size() - 30] = char(sealed[sealed.size() - 30] ^ 1);
        } else if (tamper == "drop-last") {
            // Keeps the header and the two full slices, so every slice left still authenticates
            // and only the missing end can give the damage away.
            sealed.truncate(kHeader + 2 * kSealedSlice);
        } else if (tamper == "chop") {
            sealed.chop(1);
        } else if (tamper == "append") {
            sealed.append("more");
        } else if (tamper == "swap") {
            // Swaps the first and second sealed slices and leaves the header and the last slice in
            // place.
            sealed = sealed.left(kHeader) + sealed.mid(kHeader + kSealedSlice, kSealedSlice)
                     + sealed.mid(kHeader, kSealedSlice) + sealed.mid(kHeader + 2 * kSealedSlice);
        } else if (tamper == "header-only") {
            sealed.truncate(kHeader);
        } else if (tamper == "name") {
            name = "m";
        } else if (tamper == "field") {
            field = "s_img";
        } else if (tamper == "key") {
            opener = &other;
        }
        writeAll(dir.filePath("sealed"), sealed);
        QVERIFY(!opener->decryptFile(dir.filePath("sealed"), dir.filePath("opened"), name, field));
        // A refused file must leave no output at all, not even a partial one.
        QVERIFY(!QFile::exists(dir.filePath("opened")));
    }
};

QTEST_GUILESS_MAIN(SyncCryptoTest)
#include "sync_crypto_test.moc"
