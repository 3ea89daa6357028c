#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtTest>

class DesktopFilesTest : public QObject {
    Q_OBJECT
private slots:
    // What a menu needs to list and start the program, and names the icon that
    // is installed beside it.
    void desktopEntry()
    {
        QFile file(DESKTOP_FILE);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), "[Desktop Entry]");
        QHash<QString, QString> keys;
        for (const QString& line : lines.mid(1)) {
            const qsizetype equals = line.indexOf('=');
            QVERIFY2(equals > 0, qPrintable(line));
            QVERIFY2(!keys.contains(line.left(equals)), qPrintable(line));
            keys.insert(line.left(equals), line.mid(equals + 1));
        }
        QCOMPARE(keys.value("Type"), "Application");
        QCOMPARE(keys.value("Name"), "Quillo");
        QCOMPARE(keys.value("Exec"), "quillo");
        QCOMPARE(keys.value("Icon"), APP_ID);
        QVERIFY(keys.value("Categories").endsWith(';'));
    }

    // The icon is a picture at every size a panel asks for.
    void iconRenders()
    {
        QImageReader reader(ICON_FILE);
        QCOMPARE(reader.format(), "svg");
        for (const int size : {16, 48, 256}) {
            QImageReader sized(ICON_FILE);
            sized.setScaledSize(QSize(size, size));
            const QImage image = sized.read();
            QVERIFY2(!image.isNull(), qPrintable(sized.errorString()));
            QCOMPARE(image.size(), QSize(size, size));
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(image.pixelColor(size / 2, size / 2).alpha(), 255); // drawn in the middle
            QCOMPARE(image.pixelColor(0, size - 1).alpha(), 0);          // transparent corner
        }
    }
};

QTEST_MAIN(DesktopFilesTest)
#include "desktop_files_test.moc"
