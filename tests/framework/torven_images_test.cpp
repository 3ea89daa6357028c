// Torven: image operations.
#include <torven/TVNCore.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A source of `count` equal vertical stripes (or horizontal when `vertical` is false).
QImage stripes(const QSize& size, const QList<QColor>& colors, bool vertical = true)
{
    // ARGB32 keeps alpha, so colours with alpha below 255 keep their transparency.
    QImage image(size, QImage::Format_ARGB32);
    const int count = int(colors.size());
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Integer division splits the width into equal bands. For 200 px and 4 colours, x
            // 0..49 gives index 0 and x 150..199 gives index 3. Because x < width, the index is
            // always below count.
            const int index = vertical ? x * count / size.width() : y * count / size.height();
            image.setPixelColor(x, y, colors.at(index));
        }
    }
    return image;
}

QImage solid(const QSize& size, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Every channel, alpha included, may differ by the tolerance. This absorbs rounding from scaling,
// premultiplication and lossy formats.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Returns an empty array if the file cannot be opened, so a missing file never matches expected
// content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);
const QColor yellow(255, 255, 0);

} // namespace

// On failure, the message gives the coordinates and both colours as #AARRGGBB.
#define VERIFY_COLOR(image, x, y, color)                                                                               \
    QVERIFY2(                                                                                                          \
        near((image).pixelColor((x), (y)), (color)),                                                                   \
        qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")                                                 \
                       .arg(x)                                                                                         \
                       .arg(y)                                                                                         \
                       .arg((image).pixelColor((x), (y)).name(QColor::HexArgb), QColor(color).name(QColor::HexArgb))))

class TestTorvenImages : public QObject {
    Q_OBJECT

private slots:
    // --- resizeImage ------------------------------------------------------------
    void resizeWideShowsMiddleHalf()
    {
        // 200 x 100 of four 50-px stripes to 50 x 50: drawn at 100 x 50 with
        // x = -25, so the result shows source x 50..150: the two middle stripes.
        const QImage source = stripes(QSize(200, 100), {red, green, blue, yellow});
        const QImage result = TVNCore::resizeImage(source, QSize(50, 50));
        // The green/blue seam falls at x 25. Samples stay at least 2 px away from it, because
        // smooth scaling blends colours there.
        QCOMPARE(result.size(), QSize(50, 50));
        for (int y : {0, 25, 49}) {
            for (int x : {0, 5, 20, 23})
                VERIFY_COLOR(result, x, y, green);
            for (int x : {27, 30, 45, 49})
                VERIFY_COLOR(result, x, y, blue);
        }
    }

    void resizeTallShowsMiddleHalf()
    {
        // This is the same crop along y: source rows 50..150 fill the result, green above row 25
        // and blue below it.
        const QImage source = stripes(QSize(100, 200), {red, green, blue, yellow}, false);
        const QImage result = TVNCore::resizeImage(source, QSize(50, 50));
        QCOMPARE(result.size(), QSize(50, 50));
        for (int x : {0, 25, 49}) {
            VERIFY_COLOR(result, x, 2, green);
            VERIFY_COLOR(result, x, 22, green);
            VERIFY_COLOR(result, x, 28, blue);
            VERIFY_COLOR(result, x, 47, blue);
        }
    }

    void resizeUpscalesAndFills()
    {
        // 10 x 10 to 40 x 20: rw = 4 > rh = 2, s = 4, drawn 40 x 40 at y = -10.
        const QImage source = stripes(QSize(10, 10), {red, green}, false);
        const QImage result = TVNCore::resizeImage(source, QSize(40, 20));
        QCOMPARE(result.size(), QSize(40, 20));
        // Source rows 0..4 are red and rows 5..9 green. Scaled by 4 and shifted up 10, red fills
        // result rows 0..9 and green fills rows 10..19. Samples avoid the seam at row 10.
        VERIFY_COLOR(result, 0, 0, red);
        VERIFY_COLOR(result, 39, 7, red);
        VERIFY_COLOR(result, 0, 13, green);
        VERIFY_COLOR(result, 39, 19, green);
        // Filled completely: no transparent pixel.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                QCOMPARE(result.pixelColor(x, y).alpha(), 255);
    }

    void resizeSameSizeCopies()
    {
        const QImage source = stripes(QSize(30, 20), {red, green, blue});
        // At the same size, the pixels are compared exactly, without tolerance.
        const QImage result = TVNCore::resizeImage(source, QSize(30, 20));
        QCOMPARE(result.size(), QSize(30, 20));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                QCOMPARE(result.pixelColor(x, y), source.pixelColor(x, y));
    }

    void resizeNothing()
    {
        // A null source, a zero width or an invalid target size each give a null image.
        QVERIFY(TVNCore::resizeImage(QImage(), QSize(10, 10)).isNull());
        QVERIFY(TVNCore::resizeImage(solid(QSize(5, 5), red), QSize(0, 10)).isNull());
        QVERIFY(TVNCore::resizeImage(solid(QSize(5, 5), red), QSize()).isNull());
    }

    // --- placeholderImageWithBackgroundColor ----------------------------------------
    void placeholderWithoutLogo()
    {
        // Without a logo, the result is the plain background, compared exactly.
        const QImage image = TVNCore::placeholderImageWithBackgroundColor(blue, QImage(), QSize(30, 20));
        QCOMPARE(image.size(), QSize(30, 20));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                QCOMPARE(image.pixelColor(x, y), blue);
        QVERIFY(TVNCore::placeholderImageWithBackgroundColor(blue, QImage(), QSize(0, 0)).isNull());
    }

    void placeholderCentresLogo()
    {
        // A logo smaller than the canvas is drawn at its own size.
        const QImage logo = solid(QSize(10, 6), red);
        const QImage image = TVNCore::placeholderImageWithBackgroundColor(blue, logo, QSize(30, 20));
        QCOMPARE(image.size(), QSize(30, 20));
        // Logo at ((30 - 10) / 2, (20 - 6) / 2) = (10, 7).
        VERIFY_COLOR(image, 10, 7, red);
        VERIFY_COLOR(image, 19, 12, red);
        VERIFY_COLOR(image, 9, 7, blue);
        VERIFY_COLOR(image, 20, 12, blue);
        VERIFY_COLOR(image, 15, 6, blue);
        VERIFY_COLOR(image, 15, 13, blue);

        // A half-transparent logo is drawn source-over.
        const QImage glass = solid(QSize(2, 2), QColor(255, 0, 0, 128));
        const QImage over = TVNCore::placeholderImageWithBackgroundColor(blue, glass, QSize(4, 4));
        const QColor mixed = over.pixelColor(1, 1);
        // Both red and blue show in the mixed pixel, and the opaque background keeps the result
        // fully opaque.
        QVERIFY(mixed.red() > 100 && mixed.blue() > 100);
        QCOMPARE(mixed.alpha(), 255);
    }

    void placeholderResizesLargeLogo()
    {
        const QImage logo = stripes(QSize(200, 100), {red, green, blue, yellow});
        // A logo larger than the canvas is fitted like resizeImage. The samples match that
        // function's crop of the same source, and the white background does not show.
        const QImage image = TVNCore::placeholderImageWithBackgroundColor(QColor(Qt::white), logo, QSize(50, 50));
        QCOMPARE(image.size(), QSize(50, 50));
        VERIFY_COLOR(image, 5, 25, green);
        VERIFY_COLOR(image, 45, 25, blue);
    }

    // --- bitmapImageRepresentation ----------------------------------------------------
    void bitmapRepresentation()
    {
        // The middle band has alpha 128, which tests premultiplication.
        const QImage source = stripes(QSize(7, 3), {red, QColor(0, 255, 0, 128), blue});
        const QImage bitmap = TVNCore::bitmapImageRepresentation(source);
        QCOMPARE(bitmap.size(), QSize(7, 3));
        // The format is fixed at 4 bytes per pixel with no row padding, so 7 px give 28 bytes per
        // row.
        QCOMPARE(bitmap.format(), QImage::Format_RGBA8888_Premultiplied);
        QCOMPARE(bitmap.depth(), 32);
        QCOMPARE(bitmap.bytesPerLine(), qsizetype(4 * 7));
        QVERIFY(bitmap.hasAlphaChannel());
        // R, G, B, A byte order.
        const uchar* first = bitmap.constScanLine(0);
        // The first pixel is opaque red, stored in memory as 255, 0, 0, 255.
        QCOMPARE(int(first[0]), 255);
        QCOMPARE(int(first[1]), 0);
        QCOMPARE(int(first[2]), 0);
        QCOMPARE(int(first[3]), 255);
        // pixelColor undoes premultiplication. A tolerance of 2 covers the rounding from the
        // alpha-128 band.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                QVERIFY(near(bitmap.pixelColor(x, y), source.pixelColor(x, y), 2));

        QVERIFY(TVNCore::bitmapImageRepresentation(QImage()).isNull());
    }

    // --- saveImage ----------------------------------------------------------------------
    void saveImageUsesFreeName()
    {
        // saveImage never overwrites an existing file: it picks the first free "name (n).suffix".
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString shot = dir.filePath(QStringLiteral("shot.png"));
        const QString shot1 = dir.filePath(QStringLiteral("shot (1).png"));
        const QString shot2 = dir.filePath(QStringLiteral("shot (2).png"));
        for (const QString& path : {shot, shot1}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("taken");
        }
        const QImage image = stripes(QSize(16, 8), {red, blue});
        // shot.png and shot (1).png are taken, so the image goes to shot (2).png and both existing
        // files stay unchanged.
        QVERIFY(TVNCore::saveImage(image, shot));
        QCOMPARE(readAll(shot), QByteArray("taken"));
        QCOMPARE(readAll(shot1), QByteArray("taken"));
        const QByteArray png = readAll(shot2);
        // The standard eight-byte PNG signature.
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        QImage back;
        QVERIFY(back.loadFromData(png, "png"));
        QCOMPARE(back.size(), QSize(16, 8));
        VERIFY_COLOR(back, 1, 1, red);
        VERIFY_COLOR(back, 14, 6, blue);
        // Only the three files: no temporary file is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void saveImageFormatsBySuffix()
    {
        // The file format is chosen from the path's suffix.
        QTemporaryDir dir;
        const QImage image = stripes(QSize(32, 16), {red, blue});

        const QString jpg = dir.filePath(QStringLiteral("a.jpg"));
        QVERIFY(TVNCore::saveImage(image, jpg));
        const QByteArray jpegData = readAll(jpg);
        // The file starts with the JPEG start-of-image marker.
        QVERIFY(jpegData.startsWith("\xFF\xD8"));
        QVERIFY2(jpegData.contains(QByteArray("\xFF\xC2", 2)), "progressive JPEG (SOF2)");

        const QString jpeg = dir.filePath(QStringLiteral("b.jpeg"));
        QVERIFY(TVNCore::saveImage(image, jpeg));
        QVERIFY(readAll(jpeg).startsWith("\xFF\xD8"));

        // Case-sensitive: ".PNG" is not ".png", so it gets TIFF.
        const QString upper = dir.filePath(QStringLiteral("c.PNG"));
        QVERIFY(TVNCore::saveImage(image, upper));
        const QByteArray tiffUpper = readAll(upper);
        QVERIFY(tiffUpper.startsWith("II*") || tiffUpper.startsWith("MM"));

        const QString tiff = dir.filePath(QStringLiteral("d.tiff"));
        QVERIFY(TVNCore::saveImage(image, tiff));
        // The TIFF file reads back at the same size and with the stripe colours.
        QImage back(tiff);
        QCOMPARE(back.size(), QSize(32, 16));
        VERIFY_COLOR(back, 2, 2, red);
        VERIFY_COLOR(back, 30, 14, blue);

        // Qt writes no GIF: the TIFF fallback is taken.
        const QString gif = dir.filePath(QStringLiteral("e.gif"));
        // Saving succeeds either way; the check below depends on whether Qt has a GIF writer.
        QVERIFY(TVNCore::saveImage(image, gif));
        const QByteArray gifData = readAll(gif);
        if (QImageWriter::supportedImageFormats().contains("gif"))
            QVERIFY(gifData.startsWith("GIF8"));
        else
            QVERIFY(gifData.startsWith("II*") || gifData.startsWith("MM"));
    }

    void saveImageWithoutExtension()
    {
        QTemporaryDir dir;
        const QImage image = solid(QSize(4, 4), green);
        // A path without a suffix is written as TIFF.
        const QString photo = dir.filePath(QStringLiteral("photo"));
        QVERIFY(TVNCore::saveImage(image, photo));
        QVERIFY(QFileInfo::exists(photo));
        // The second save finds "photo" taken. The free name is built as base + " (1)." + suffix,
        // and with an empty suffix it ends in a dot.
        QVERIFY(TVNCore::saveImage(image, photo));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("photo (1).")))); // with the dot
        const QByteArray data = readAll(dir.filePath(QStringLiteral("photo (1).")));
        QVERIFY(data.startsWith("II*") || data.startsWith("MM"));
    }

    void saveImageNothing()
    {
        QTemporaryDir dir;
        // A null image gives false and leaves no file behind.
        QVERIFY(!TVNCore::saveImage(QImage(), dir.filePath(QStringLiteral("x.png"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x.png"))));
        // An empty path fails, and missing parent folders are not created.
        QVERIFY(!TVNCore::saveImage(solid(QSize(2, 2), red), QString()));
        QVERIFY(!TVNCore::saveImage(solid(QSize(2, 2), red), dir.filePath(QStringLiteral("missing/folder/x.png"))));
    }

    // --- convertImage -------------------------------------------------------------------
    void convertImage_data()
    {
        // The enum is stored as int, so the data column needs no metatype registration for it.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("png") << int(TVNCore::BitmapImageFileType::PNG) << true;
        QTest::newRow("tiff") << int(TVNCore::BitmapImageFileType::TIFF) << true;
        QTest::newRow("bmp") << int(TVNCore::BitmapImageFileType::BMP) << true;
        QTest::newRow("jpeg") << int(TVNCore::BitmapImageFileType::JPEG) << false;
    }

    void convertImage()
    {
        QFETCH(int, type);
        QFETCH(bool, lossless);
        const QImage source = stripes(QSize(32, 16), {red, blue});
        // The result must keep the source size. Colours must match exactly for lossless types, and
        // within 40 per channel for JPEG.
        const QImage converted = TVNCore::convertImage(source, static_cast<TVNCore::BitmapImageFileType>(type));
        QVERIFY(!converted.isNull());
        QCOMPARE(converted.size(), source.size());
        const int tolerance = lossless ? 0 : 40;
        // The sample points lie well inside the red and blue halves, away from the seam at x 16,
        // where JPEG blurs the most.
        QVERIFY(near(converted.pixelColor(3, 3), red, tolerance));
        QVERIFY(near(converted.pixelColor(28, 12), blue, tolerance));
    }

    void convertImageNothing()
    {
        QVERIFY(TVNCore::convertImage(QImage(), TVNCore::BitmapImageFileType::PNG).isNull());
        // Qt has no GIF or JPEG 2000 writer.
        const QImage source = solid(QSize(4, 4), red);
        // Null is asserted only when Qt lacks the writer, so the test also passes on builds that
        // add one.
        if (!QImageWriter::supportedImageFormats().contains("gif"))
            QVERIFY(TVNCore::convertImage(source, TVNCore::BitmapImageFileType::GIF).isNull());
        if (!QImageWriter::supportedImageFormats().contains("jp2"))
            QVERIFY(TVNCore::convertImage(source, TVNCore::BitmapImageFileType::JPEG2000).isNull());
    }

    // --- roundedImageWithBorder -----------------------------------------------------------
    void roundedSquare()
    {
        const QImage source = solid(QSize(40, 40), red);
        // With a border width of 0, only the circular cut is tested.
        const QImage rounded = TVNCore::roundedImageWithBorder(source, 0, QColor(Qt::white));
        QCOMPARE(rounded.size(), QSize(40, 40));
        // Corners outside the circle are transparent, the centre keeps the image.
        for (const QPoint& corner :
             {QPoint(0, 0), QPoint(39, 0), QPoint(0, 39), QPoint(39, 39), QPoint(3, 3), QPoint(36, 36)})
            QCOMPARE(rounded.pixelColor(corner).alpha(), 0);
        VERIFY_COLOR(rounded, 20, 20, red);
        VERIFY_COLOR(rounded, 10, 20, red);
        // The 1-px border shows on the circle's edge: whiter than the inside.
        const QColor edge = rounded.pixelColor(0, 20);
        QVERIFY2(edge.green() > 30 && edge.alpha() > 0, qPrintable(edge.name(QColor::HexArgb)));
    }

    void roundedBorderWidth()
    {
        const QImage source = solid(QSize(60, 60), red);
        const QImage rounded = TVNCore::roundedImageWithBorder(source, 8, blue);
        // Half the 8-px stroke lies inside the circle: about 4 px of blue.
        VERIFY_COLOR(rounded, 1, 30, blue);
        VERIFY_COLOR(rounded, 2, 30, blue);
        VERIFY_COLOR(rounded, 30, 57, blue);
        VERIFY_COLOR(rounded, 8, 30, red);
        VERIFY_COLOR(rounded, 30, 30, red);
        QCOMPARE(rounded.pixelColor(0, 0).alpha(), 0);
    }

    void roundedTallImageHasCircleAtBottom()
    {
        // The circle (0, 0, w, w) is anchored at the lower-left corner of y-up
        // coordinates: at the bottom of what a viewer shows.
        const QImage source = stripes(QSize(40, 80), {green, red}, false);
        // Source rows 0..39 are green and rows 40..79 red. The 40-px circle covers rows 40..79
        // with its centre at (20, 60), so only red shows.
        const QImage rounded = TVNCore::roundedImageWithBorder(source, 0, QColor(Qt::white));
        QCOMPARE(rounded.size(), QSize(40, 80));
        QCOMPARE(rounded.pixelColor(20, 20).alpha(), 0); // top half: outside the circle
        QCOMPARE(rounded.pixelColor(20, 38).alpha(), 0);
        VERIFY_COLOR(rounded, 20, 60, red); // circle centre (20, 60)
        VERIFY_COLOR(rounded, 5, 60, red);
        // (0, 79) is a lower corner of the circle's square, and (39, 41) lies just beyond the
        // circle near its top right.
        QCOMPARE(rounded.pixelColor(0, 79).alpha(), 0); // lower corners outside
        QCOMPARE(rounded.pixelColor(39, 41).alpha(), 0);
    }

    void roundedWideImageIsCutAtTop()
    {
        const QImage source = solid(QSize(80, 40), red);
        // An invalid QColor is accepted as the border colour when the width is 0.
        const QImage rounded = TVNCore::roundedImageWithBorder(source, 0, QColor());
        QCOMPARE(rounded.size(), QSize(80, 40));
        // Circle of diameter 80 with centre (40, 0): the image's lower half-disc.
        VERIFY_COLOR(rounded, 40, 2, red);
        VERIFY_COLOR(rounded, 40, 35, red);
        QCOMPARE(rounded.pixelColor(2, 38).alpha(), 0);
        QCOMPARE(rounded.pixelColor(78, 38).alpha(), 0);
        // (3, 2) lies about 37 px from the centre (40, 0), inside the radius of 40. (2, 38) lies
        // about 54 px away and is cut.
        VERIFY_COLOR(rounded, 3, 2, red);
    }

    // A null source gives a null result.
    void roundedNothing() { QVERIFY(TVNCore::roundedImageWithBorder(QImage(), 1, QColor(Qt::white)).isNull()); }
};

// QTEST_MAIN creates a GUI application object, unlike the GUI-less main used for the core tests.
QTEST_MAIN(TestTorvenImages)
#include "torven_images_test.moc"
