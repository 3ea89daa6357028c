/*
 * Checks SYFlatButton's behaviour: where the image and title layers land for each image position,
 * with and without hugging, when each layer is attached, which colours each state shows and how
 * they animate, what is painted (half faded when disabled), and how mouse, keys and accessibility
 * clients press it. Each test builds its own button. The constants below are shared by the data
 * rows and the checks, so the expected positions are worked out from the same sizes, spacing and
 * font that the button is given.
 */
#include "controls/SYFlatButton.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

namespace {
// A 200 x 100 button and a 20 x 10 image, used both to build the expected frames and to size the
// button under test.
const int W = 200, H = 100, iw = 20, ih = 10;
// Spacing handed to setSpacing, and the gap to the edges and between image and title in the layout
// formulas.
const qreal s = 4;

// A solid black picture of iw x ih. The painting test expects the image colour set on the button,
// not black, at the centre, so the picture only gives the shape and size that imageMaskFrame must
// report.
QImage picture()
{
    QImage image(iw, ih, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// A fixed 14-pixel font, set on the button and measured in the data rows, so the expected title
// size and positions agree whatever the desktop's default font is.
QFont testFont()
{
    QFont font;
    font.setPixelSize(14);
    return font;
}

// A widget that notes the presses that reach it.
class Below : public QWidget {
public:
    int presses = 0;

protected:
    // Counts presses that land on the window itself rather than on a child, which shows whether a
    // disabled button passed the click on.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};
} // namespace

class FlatButtonTest : public QObject {
    Q_OBJECT
private slots:
    void layoutTables_data();
    void layoutTables();
    void layersComeAndGo();
    void colours();
    void painting();
    void mouseRules_data();
    void mouseRules();
    void disabledButtonLetsClicksThrough();
    void keyRules_data();
    void keyRules();
    void accessibleAsAPushButton();
};

// Each row: where the image and the title land for a 200 x 100 button with a
// 20 x 10 image, spacing 4 and the test title.
void FlatButtonTest::layoutTables_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("hugs");
    QTest::addColumn<QPoint>("image");
    QTest::addColumn<QPoint>("title");

    // The title's size comes from the same font metrics the button gets, so every expected x or y
    // below follows the font and is not a fixed number.
    const QSizeF text = QFontMetricsF(testFont()).size(Qt::TextSingleLine, "Release Notes");
    const qreal tw = text.width(), th = text.height();
    // Rounds to the nearest whole pixel. A centred 20-wide image in 200 gives (200 - 20) / 2 = 90,
    // while an odd text width such as 97 gives a title x of 51.5, rounded to 52.
    auto at = [](qreal x, qreal y) { return QPoint(int(std::round(x)), int(std::round(y))); };
    // With the sizes above, imageMidY is (100 - 10) / 2 = 45 and imageMidX is 90. The title
    // midpoints depend on the measured text.
    const qreal imageMidY = (H - ih) / 2.0, titleMidY = (H - th) / 2.0;
    const qreal imageMidX = (W - iw) / 2.0, titleMidX = (W - tw) / 2.0;

    // Overlapping centres image and title each on their own, so hugging makes no difference and
    // only one row is needed.
    QTest::newRow("overlaps") << int(SYFlatButton::ImageOverlaps) << false << at(imageMidX, imageMidY)
                              << at(titleMidX, titleMidY);
    // Each side appears twice: apart (image at spacing from its edge, title at spacing from the
    // opposite edge) and hugging.
    for (bool hugs : {false, true}) {
        const QByteArray tag = hugs ? " hugging" : "";
        // Hugging, image and title are centred together, 2 x spacing apart.
        QTest::newRow("left" + tag) << int(SYFlatButton::ImageLeft) << hugs
                                    << at(hugs ? (W - iw - tw) / 2 - s : s, imageMidY)
                                    << at(hugs ? (W + iw - tw) / 2 + s : W - tw - s, titleMidY);
        // Leading is expected to land exactly as left, and trailing as right.
        QTest::newRow("leading" + tag) << int(SYFlatButton::ImageLeading) << hugs
                                       << at(hugs ? (W - iw - tw) / 2 - s : s, imageMidY)
                                       << at(hugs ? (W + iw - tw) / 2 + s : W - tw - s, titleMidY);
        // Right mirrors left. If tw were 100 while hugging, the title would sit at (200 - 20 -
        // 100) / 2 - 4 = 36 and the image at (200 - 20 + 100) / 2 + 4 = 144, which leaves 144 -
        // 136 = 8 between them.
        QTest::newRow("right" + tag) << int(SYFlatButton::ImageRight) << hugs
                                     << at(hugs ? (W - iw + tw) / 2 + s : W - iw - s, imageMidY)
                                     << at(hugs ? (W - iw - tw) / 2 - s : s, titleMidY);
        QTest::newRow("trailing" + tag) << int(SYFlatButton::ImageTrailing) << hugs
                                        << at(hugs ? (W - iw + tw) / 2 + s : W - iw - s, imageMidY)
                                        << at(hugs ? (W - iw - tw) / 2 - s : s, titleMidY);
        // The layer is flipped: y grows downwards, "below" is the larger y.
        QTest::newRow("below" + tag) << int(SYFlatButton::ImageBelow) << hugs
                                     << at(imageMidX, hugs ? (H - ih + th) / 2 + s : H - ih - s)
                                     << at(titleMidX, hugs ? (H - ih - th) / 2 - s : s);
        QTest::newRow("above" + tag) << int(SYFlatButton::ImageAbove) << hugs
                                     << at(imageMidX, hugs ? (H - ih - th) / 2 - s : s)
                                     << at(titleMidX, hugs ? (H + ih - th) / 2 + s : H - th - s);
    }
}

void FlatButtonTest::layoutTables()
{
    QFETCH(int, position);
    QFETCH(bool, hugs);
    QFETCH(QPoint, image);
    QFETCH(QPoint, title);

    SYFlatButton button;
    button.setFont(testFont());
    button.resize(W, H);
    button.setTitle("Release Notes");
    button.setImage(picture());
    button.setSpacing(s);
    button.setImageHugsTitle(hugs);
    button.setImagePosition(SYFlatButton::ImagePosition(position));

    // The image layer always spans the whole button. Where the picture is drawn inside it is given
    // by imageMaskFrame.
    QVERIFY(button.imageLayer().attached);
    QCOMPARE(button.imageLayer().frame, QRect(0, 0, W, H));
    QCOMPARE(button.imageMaskFrame(), QRect(image, QSize(iw, ih)));
    QVERIFY(button.titleLayer().attached);
    QCOMPARE(button.titleLayer().frame.topLeft(), title);
    const QSizeF text = QFontMetricsF(testFont()).size(Qt::TextSingleLine, "Release Notes");
    // The title frame is the text size rounded up with qCeil, so text measuring 97.3 x 16.4 gives
    // a 98 x 17 frame.
    QCOMPARE(button.titleLayer().frame.size(), QSize(qCeil(text.width()), qCeil(text.height())));

    // A resize lays both out again: the image stays centred.
    button.show();
    // Doubling the width to 400 must re-centre the image: (400 - 20) / 2 = 190, which is W - iw /
    // 2. Only the overlapping row is checked here.
    button.resize(2 * W, H);
    if (position == SYFlatButton::ImageOverlaps) {
        QCOMPARE(button.imageMaskFrame().x(), W - iw / 2);
    }
}

void FlatButtonTest::layersComeAndGo()
{
    SYFlatButton button;
    button.resize(W, H);
    QVERIFY(!button.imageLayer().attached);
    QVERIFY(!button.titleLayer().attached);

    button.setTitle("Support");
    button.setImage(picture());
    // Setting an image alone does not attach its layer, because the default position draws the
    // title only.
    QVERIFY2(!button.imageLayer().attached, "the default position shows no image");
    QVERIFY(button.titleLayer().attached);

    button.setImagePosition(SYFlatButton::ImageOnly);
    QVERIFY(button.imageLayer().attached);
    QVERIFY(!button.titleLayer().attached);

    button.setImagePosition(SYFlatButton::ImageLeft);
    QVERIFY(button.imageLayer().attached);
    QVERIFY(button.titleLayer().attached);

    // An empty image detaches the image layer again, even though the position still asks for one.
    button.setImage(QImage());
    QVERIFY(!button.imageLayer().attached);
}

void FlatButtonTest::colours()
{
    SYFlatButton button;
    // A fresh button's layer starts with a red background until a colour is set.
    QCOMPARE(button.layer().value("backgroundColor"), QColor(Qt::red));

    button.setBackgroundNormalColor(Qt::white);
    QCOMPARE(button.layer().value("backgroundColor"), QColor(Qt::white));
    // Changing a colour both stores the new value and starts an animation keyed by that property.
    QVERIFY(button.layer().animationKeys().contains("backgroundColor"));

    // The same colour again: every value is where it should be, nothing animates.
    button.setBackgroundNormalColor(Qt::white);
    // The repeated set leaves no animation keys at all, so the one started just above is gone.
    QVERIFY(button.layer().animationKeys().isEmpty());
    QVERIFY(button.imageLayer().animationKeys().isEmpty());
    QVERIFY(button.titleLayer().animationKeys().isEmpty());

    button.setBorderNormalColor(Qt::gray);
    button.setBorderHighlightColor(Qt::darkGray);
    button.setBackgroundHighlightColor(Qt::black);
    button.setImageNormalColor(Qt::blue);
    button.setImageHighlightColor(Qt::cyan);
    button.setTitleNormalColor(Qt::black);
    button.setTitleHighlightColor(Qt::white);

    // On shows every highlight colour. The image is coloured through the image layer's background
    // colour and the title through its foreground colour.
    button.setState(SYFlatButton::On);
    QCOMPARE(button.layer().value("borderColor"), QColor(Qt::darkGray));
    QCOMPARE(button.layer().value("backgroundColor"), QColor(Qt::black));
    QCOMPARE(button.imageLayer().value("backgroundColor"), QColor(Qt::cyan));
    QCOMPARE(button.titleLayer().value("foregroundColor"), QColor(Qt::white));

    // Any state but 1 counts as off.
    button.setState(2);
    QCOMPARE(button.layer().value("borderColor"), QColor(Qt::gray));
    QCOMPARE(button.layer().value("backgroundColor"), QColor(Qt::white));
    QCOMPARE(button.imageLayer().value("backgroundColor"), QColor(Qt::blue));
    QCOMPARE(button.titleLayer().value("foregroundColor"), QColor(Qt::black));

    // With a duration the painted colour moves towards the new one over time.
    button.setOnAnimateDuration(0.2);
    button.setState(SYFlatButton::On);
    QCOMPARE(button.layer().value("backgroundColor"), QColor(Qt::black));
    QCOMPARE(button.layer().presentationValue("backgroundColor"), QColor(Qt::white));
    QTRY_COMPARE(button.layer().presentationValue("backgroundColor"), QColor(Qt::black));
}

void FlatButtonTest::painting()
{
    SYFlatButton button;
    button.resize(W, H);
    button.setImage(picture());
    button.setImagePosition(SYFlatButton::ImageOnly);
    button.setBackgroundNormalColor(Qt::white);
    button.setImageNormalColor(Qt::blue);

    QImage shot = button.grab().toImage();
    // Point (5, 5) lies outside the centred image at (90, 45, 20, 10), so it shows the background.
    QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::white));
    // The centre shows the image colour set on the button, not the picture's own black, so the
    // picture acts as a mask.
    QCOMPARE(shot.pixelColor(W / 2, H / 2), QColor(Qt::blue));

    button.setEnabled(false);
    QCOMPARE(button.alpha(), 0.5);
    shot = button.grab().toImage();
    const QColor faded = shot.pixelColor(W / 2, H / 2);
    // Only a change from pure blue is checked, not the exact blended colour.
    QVERIFY2(faded != QColor(Qt::blue), "a disabled button paints at half opacity");
}

// Each row: the pointer's path and what the button shows and sends.
void FlatButtonTest::mouseRules_data()
{
    QTest::addColumn<bool>("momentary");
    QTest::addColumn<bool>("dragOut");
    QTest::addColumn<int>("stateWhilePressed");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<int>("clicks");

    // A momentary button drops back to 0 on release and a toggle stays at 1. In both, dragging out
    // leaves 0 and sends no click, so a toggle that is dragged off does not change its state.
    QTest::newRow("momentary click") << true << false << 1 << 0 << 1;
    QTest::newRow("toggle click") << false << false << 1 << 1 << 1;
    QTest::newRow("momentary drag out") << true << true << 1 << 0 << 0;
    QTest::newRow("toggle drag out") << false << true << 1 << 0 << 0;
}

void FlatButtonTest::mouseRules()
{
    QFETCH(bool, momentary);
    QFETCH(bool, dragOut);
    QFETCH(int, stateWhilePressed);
    QFETCH(int, stateAfter);
    QFETCH(int, clicks);

    QWidget window;
    window.resize(400, 300);
    auto* button = new SYFlatButton(&window);
    button->setGeometry(10, 10, W, H);
    button->setMomentary(momentary);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &SYFlatButton::clicked);

    // The state already changes on press, before any release.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(button->state(), stateWhilePressed);
    QVERIFY(button->mouseDown());
    QPoint release(30, 20);
    if (dragOut) {
        release = QPoint(W + 50, H + 50);
        // Events sent straight to the button with the left button held, first to (250, 150)
        // outside it and then back inside.
        QMouseEvent move(QEvent::MouseMove, release, button->mapToGlobal(release), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(button, &move);
        // Coming back in after leaving does not revive the press.
        QMouseEvent back(QEvent::MouseMove, QPoint(20, 20), button->mapToGlobal(QPoint(20, 20)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(button, &back);
        // Once the pointer has left, mouseDown stays false even back inside, so the release below
        // counts as no click.
        QVERIFY(!button->mouseDown());
    }
    QTest::mouseRelease(button, Qt::LeftButton, {}, release);
    QCOMPARE(button->state(), stateAfter);
    QCOMPARE(clicked.count(), clicks);
    QVERIFY(!button->mouseDown());
}

void FlatButtonTest::disabledButtonLetsClicksThrough()
{
    Below window;
    window.resize(400, 300);
    auto* button = new SYFlatButton(&window);
    button->setGeometry(10, 10, W, H);
    button->setEnabled(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(button, &SYFlatButton::clicked);

    // The click goes through the window handle, so Qt chooses the widget under (50, 50), which is
    // inside the button's 10..210 x 10..110 area.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(button->state(), 0);
    // The press reached the parent window instead of the disabled button.
    QCOMPARE(window.presses, 1);

    button->setEnabled(true);
    QTest::qWait(QApplication::doubleClickInterval() + 50); // two clicks, not a double click
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(clicked.count(), 1);
    // The enabled button takes the press itself, so the window's count stays at 1.
    QCOMPARE(window.presses, 1);
}

// Each row: keys given to a focused momentary button, and what it sends. A step
// is "space" (press), "repeat" (Space held), "/space" (release), "return",
// "enter" (keypad), "ctrl+return", "press" (an accessibility client's press
// action), "disable" or "leave" (the focus goes).
void FlatButtonTest::keyRules_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("clicks");

    QTest::newRow("Space") << QStringList{"space", "/space"} << 1;
    QTest::newRow("Space held") << QStringList{"space", "repeat", "repeat", "/space"} << 1;
    QTest::newRow("Return") << QStringList{"return"} << 1;
    QTest::newRow("keypad Enter") << QStringList{"enter"} << 1;
    // Return with Control held must not click.
    QTest::newRow("Ctrl+Return") << QStringList{"ctrl+return"} << 0;
    // When focus leaves while Space is down, the press is dropped: no click, and the release that
    // follows does nothing.
    QTest::newRow("focus leaves during Space") << QStringList{"space", "leave", "/space"} << 0;
    QTest::newRow("accessibility press") << QStringList{"press"} << 1;
    // An accessibility press while Space is held still gives one click in all, not two.
    QTest::newRow("accessibility press while Space is down") << QStringList{"space", "press", "/space"} << 1;
    QTest::newRow("disabled") << QStringList{"disable", "space", "/space", "return", "press"} << 0;
}

void FlatButtonTest::keyRules()
{
    QFETCH(QStringList, steps);
    QFETCH(int, clicks);

    QWidget window;
    auto* button = new SYFlatButton(&window);
    // A second focusable widget, so the "leave" step has somewhere to move the focus.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    button->setMomentary(true);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());
    QSignalSpy clicked(button, &SYFlatButton::clicked);

    for (const QString& step : steps) {
        if (step == "space") {
            QTest::keyPress(button, Qt::Key_Space);
            // A Space press puts an enabled button On (1). A disabled one stays Off (0).
            QCOMPARE(button->state(), int(button->isEnabled()));
        } else if (step == "repeat") {
            // A key press marked as auto-repeat, as a held Space key sends. It must not add
            // clicks.
            QKeyEvent held(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
            QApplication::sendEvent(button, &held);
        } else if (step == "/space") {
            QTest::keyRelease(button, Qt::Key_Space);
        } else if (step == "return") {
            QTest::keyClick(button, Qt::Key_Return);
        } else if (step == "enter") {
            QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (step == "ctrl+return") {
            QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        } else if (step == "press") {
            QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
                QAccessibleActionInterface::pressAction());
        } else if (step == "disable") {
            button->setEnabled(false);
        } else if (step == "leave") {
            other->setFocus(Qt::TabFocusReason);
        }
    }
    QCOMPARE(clicked.count(), clicks);
    // Every row ends with the momentary button back Off, whatever the steps.
    QCOMPARE(button->state(), int(SYFlatButton::Off));
}

// A screen reader finds a push button named by its title that it can press.
void FlatButtonTest::accessibleAsAPushButton()
{
    SYFlatButton button;
    button.setTitle("Release Notes");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), "Release Notes");
    // The button is focusable, so a screen reader user can reach it with the keyboard.
    QVERIFY(accessible->state().focusable);
    QVERIFY(accessible->actionInterface());
    QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

QTEST_MAIN(FlatButtonTest)
#include "flat_button_test.moc"
