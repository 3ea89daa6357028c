/*
 * Checks ITSwitch's behaviour: knob frames at rest and pressed, a click that toggles and
 * overshoots before settling, drags decided by where they end, a disabled switch, keyboard
 * handling with and without focus, writing through a binding (with the messages printed for a bad
 * binding), and accessibility as a checkbox. Most tests build a Shown, which sizes the switch as a
 * 52 x 30 track plus the focus-ring margin on every side. Pointer events go through the window
 * handle to points mapped from track coordinates, so they arrive as a user's would.
 */
#include "controls/ITSwitch.h"

#include "support/ConsoleCapture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// The margin around the track kept free for the focus ring. The geometry adds 2 x m to each size,
// and at() offsets points by m.
constexpr int m = ITSwitch::focusRingMargin;

// A switch whose track is 52 x 30, shown in a window of its own.
struct Shown {
    QWidget window;
    // Both children are parented to window, which is declared first and so already exists when
    // these initialisers run. The window deletes them.
    ITSwitch* control = new ITSwitch(&window);
    QLineEdit* other = new QLineEdit(&window);

    Shown()
    {
        control->setGeometry(10, 10, 52 + 2 * m, 30 + 2 * m);
        // A line edit placed below the switch to hold focus and take typed keys.
        other->setGeometry(10, 60, 100, 24);
        window.resize(200, 100);
        window.show();
    }
    // A point in the track's coordinates, in the window's.
    QPoint at(int x, int y) const { return control->geometry().topLeft() + QPoint(m + x, m + y); }
};

// A model with a property the switch writes through its binding.
class Model : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant on READ on WRITE setOn)
public:
    QVariant on() const { return on_; }
    void setOn(const QVariant& value)
    {
        on_ = value;
        // Every write is appended in order, so a test can tell a repeated write from one that was
        // skipped.
        writes.append(value);
    }
    QVariantList writes;

private:
    QVariant on_;
};

void waitUntilSettled(const ITSwitch& control)
{
    // QTRY_VERIFY polls, processing events, until the animation ends or its timeout fails the
    // test.
    QTRY_VERIFY(!control.isAnimating());
}
} // namespace

class SwitchTest : public QObject {
    Q_OBJECT
private slots:
    void knobGeometry_data();
    void knobGeometry();
    void clickTogglesOnceAndSettlesWithABounce();
    void dragDecidesBySide_data();
    void dragDecidesBySide();
    void disabledSwitchIgnoresTheUser();
    void keysTurnItOnlyWithTheFocus();
    void bindingWritesOnlyChanges();
    void bindingProblemsAreSaid();
    void accessibleAsACheckBox();
};

void SwitchTest::knobGeometry_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QRectF>("knob");

    // Knob widths: rest is about 30.90 and wide about 36.23. The knob is 28 high, inset by 1 from
    // the 30 track. On, it sits at 52 - width - 1, which is 20.10 at rest and 14.77 when pressed.
    const qreal rest = 50 / qreal(1.6180340051651f), wide = 50 / 1.38;
    QTest::newRow("off") << false << false << QRectF(1, 1, rest, 28);
    QTest::newRow("on") << true << false << QRectF(52 - rest - 1, 1, rest, 28);
    QTest::newRow("off, pressed") << false << true << QRectF(1, 1, wide, 28);
    QTest::newRow("on, pressed") << true << true << QRectF(52 - wide - 1, 1, wide, 28);
}

void SwitchTest::knobGeometry()
{
    QFETCH(bool, checked);
    QFETCH(bool, pressed);
    QFETCH(QRectF, knob);
    Shown shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.control->setChecked(checked);
    if (pressed) {
        // A press on the track's middle without a release makes the switch active and widens the
        // knob.
        QTest::mousePress(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(26, 15));
    }
    // rectForKnob is where the knob should be. presentedKnobFrame is what is painted, and only
    // matches once the animation settles.
    const QRectF actual = shown.control->rectForKnob();
    QCOMPARE(actual, knob);
    QCOMPARE(shown.control->active(), pressed);
    waitUntilSettled(*shown.control);
    QCOMPARE(shown.control->presentedKnobFrame(), knob);
    // About 30.9 wide at x 1 or 20.1 at rest, 36.2 wide at x 14.8 when pressed on.
    QVERIFY(std::abs(actual.width() - (pressed ? 36.23 : 30.90)) < 0.01);
    QVERIFY(std::abs(actual.x() - (!checked ? 1.0 : pressed ? 14.77 : 20.10)) < 0.01);
}

void SwitchTest::clickTogglesOnceAndSettlesWithABounce()
{
    Shown shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QSignalSpy actions(shown.control, &ITSwitch::action);
    // The click is at x 5, near the left edge, and still turns the switch on.
    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(5, 15));
    QVERIFY(shown.control->checked());
    QCOMPARE(actions.count(), 1);
    QVERIFY(!shown.control->active());

    // On its way the knob passes its place at the right end and comes back.
    const qreal end = shown.control->rectForKnob().x();
    qreal furthest = 0;
    QVERIFY(shown.control->isAnimating());
    // Samples the painted x every 5 ms. It must pass the final x (about 20.10) by more than 0.3
    // and then come back to exactly that x.
    while (shown.control->isAnimating()) {
        furthest = std::max(furthest, shown.control->presentedKnobFrame().x());
        QTest::qWait(5);
    }
    QVERIFY2(furthest > end + 0.3, qPrintable(QString("furthest %1, end %2").arg(furthest).arg(end)));
    QCOMPARE(shown.control->presentedKnobFrame().x(), end);
    QCOMPARE(shown.control->presentedTrackColor(), shown.control->tintColor());

    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(40, 15));
    QVERIFY(!shown.control->checked());
    QCOMPARE(actions.count(), 2);
    waitUntilSettled(*shown.control);
    // Off, the track is transparent and the border takes the disabled border colour.
    QCOMPARE(shown.control->presentedTrackColor().alpha(), 0);
    QCOMPARE(shown.control->presentedBorderColor(), shown.control->disabledBorderColor());
}

void SwitchTest::dragDecidesBySide_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("endX");
    QTest::addColumn<bool>("after");
    QTest::addColumn<int>("actions");

    // Drags start on the knob's side (x 15 off, x 35 on) and the side where they end decides.
    // Ending at 26, the middle of the 52 track, counts as on. An action is sent only when the
    // value changes.
    QTest::newRow("off, ends left") << false << 10 << false << 0;
    QTest::newRow("off, ends right") << false << 40 << true << 1;
    QTest::newRow("off, ends right of the switch") << false << 90 << true << 1;
    QTest::newRow("on, ends right") << true << 45 << true << 0;
    QTest::newRow("on, ends at the middle") << true << 26 << true << 0;
    QTest::newRow("on, ends left") << true << 3 << false << 1;
}

void SwitchTest::dragDecidesBySide()
{
    QFETCH(bool, checked);
    QFETCH(int, endX);
    QFETCH(bool, after);
    QFETCH(int, actions);
    Shown shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.control->setChecked(checked);
    QSignalSpy spy(shown.control, &ITSwitch::action);
    QWindow* window = shown.window.windowHandle();
    const int startX = checked ? 35 : 15;
    QTest::mousePress(window, Qt::LeftButton, {}, shown.at(startX, 15));
    // Through the other half first: only where the drag ends counts.
    QTest::mouseMove(window, shown.at(checked ? 5 : 45, 15));
    QVERIFY(shown.control->dragged());
    QCOMPARE(shown.control->draggingTowardsOn(), !checked);
    QTest::mouseMove(window, shown.at(endX, 15));
    // While the button is still held, the knob's target already shows the side the drag will
    // settle on.
    QCOMPARE(shown.control->rectForKnob().x() > 1, after);
    QTest::mouseRelease(window, Qt::LeftButton, {}, shown.at(endX, 15));
    QCOMPARE(shown.control->checked(), after);
    QCOMPARE(spy.count(), actions);
    QVERIFY(!shown.control->dragged());
    QVERIFY(!shown.control->active());
}

void SwitchTest::disabledSwitchIgnoresTheUser()
{
    Shown shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.control->setEnabled(false);
    QSignalSpy actions(shown.control, &ITSwitch::action);
    // A click, a press and release, moveRight and an accessibility press are all ignored while
    // disabled.
    QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(10, 15));
    QTest::mousePress(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(10, 15));
    QVERIFY(!shown.control->active());
    QTest::mouseRelease(shown.window.windowHandle(), Qt::LeftButton, {}, shown.at(10, 15));
    shown.control->moveRight();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown.control);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!shown.control->checked());
    QCOMPARE(actions.count(), 0);
    waitUntilSettled(*shown.control);
    QCOMPARE(shown.control->presentedOpacity(), 0.5);
    // The switch dims as one picture: the knob stays half white, its shadow
    // does not show through it.
    const QImage dimmed = shown.control->grab().toImage();
    const QColor background = shown.window.palette().color(QPalette::Window);
    const QPointF knob = shown.control->rectForKnob().center() + QPointF(m, m);
    // The knob's centre must be white blended half with the window background, within 2. With a
    // background red of 240, that gives 247. The shadow drawn under the knob does not darken it.
    QVERIFY(std::abs(dimmed.pixelColor(knob.toPoint()).red() - (255 + background.red()) / 2) <= 2);

    // Code still sets it, and it shows at full opacity once enabled.
    shown.control->setChecked(true);
    shown.control->setEnabled(true);
    waitUntilSettled(*shown.control);
    QCOMPARE(shown.control->presentedOpacity(), 1.0);
    QVERIFY(shown.control->checked());
    QCOMPARE(actions.count(), 0);
}

void SwitchTest::keysTurnItOnlyWithTheFocus()
{
    Shown shown;
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QWindow* window = shown.window.windowHandle();
    QSignalSpy actions(shown.control, &ITSwitch::action);

    shown.other->setFocus();
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(!shown.control->checked());
    // With the line edit focused, Space is typed there as text and the switch is left alone.
    QCOMPARE(shown.other->text(), " ");
    QVERIFY(!shown.control->hasFocus());
    const QImage unfocused = shown.control->grab().toImage();

    // Tab reaches the switch, which then draws its focus ring in its margin.
    QTest::keyClick(window, Qt::Key_Tab);
    QVERIFY(shown.control->hasFocus());
    const QImage focused = shown.control->grab().toImage();
    // A point in the top margin above the track's middle. Only the focus ring can change it.
    const QPoint ring(m + 26, 1);
    QVERIFY(focused.pixelColor(ring) != unfocused.pixelColor(ring));

    struct Step {
        Qt::Key key;
        bool checked;
        int actions;
    };
    // Right when already on and Left when already off change nothing and send no action. Space
    // toggles either way.
    const Step steps[] = {
        {Qt::Key_Space, true, 1}, {Qt::Key_Right, true, 1}, {Qt::Key_Left, false, 2},
        {Qt::Key_Left, false, 2}, {Qt::Key_Right, true, 3}, {Qt::Key_Space, false, 4},
    };
    for (const Step& step : steps) {
        QTest::keyClick(window, step.key);
        QCOMPARE(shown.control->checked(), step.checked);
        QCOMPARE(actions.count(), step.actions);
    }
    // A held space bar turns it once.
    QTest::keyPress(window, Qt::Key_Space);
    // A repeated Space press between the press and the release. Only one action results, raising
    // the count from 4 to 5.
    QTest::simulateEvent(window, true, Qt::Key_Space, Qt::NoModifier, " ", true);
    QTest::keyRelease(window, Qt::Key_Space);
    QCOMPARE(actions.count(), 5);
}

void SwitchTest::bindingWritesOnlyChanges()
{
    ITSwitch control;
    Model model;
    QSignalSpy actions(&control, &ITSwitch::action);
    control.bind("checked", &model, "on");
    // The switch starts off, so setting false is no change and nothing is written.
    control.setChecked(false);
    QVERIFY(model.writes.isEmpty());
    control.setChecked(true);
    control.setChecked(true);
    QCOMPARE(model.writes, QVariantList{true});
    // toggleByUser writes through the binding and sends the action. setChecked does neither of the
    // latter, so the action count stays at 1.
    control.toggleByUser();
    QCOMPARE(model.writes, (QVariantList{true, false}));
    QCOMPARE(actions.count(), 1);

    // A reverse transformer turns the value into the model's.
    control.bind("checked", &model, "on",
                 ITSwitch::ValueTransformer{[](const QVariant& value) { return value.toBool() ? 1 : 0; }});
    control.setChecked(true);
    QCOMPARE(model.on(), QVariant(1));

    // After unbinding, changes no longer reach the model.
    control.unbind("checked");
    control.setChecked(false);
    QCOMPARE(model.on(), QVariant(1));
}

void SwitchTest::bindingProblemsAreSaid()
{
    const QString in = " in -[ITSwitch propagateValue:forBinding:]\n";
    struct Case {
        const char* name;
        bool object;
        QByteArray keyPath;
        bool transformer;
        QString said;
        QVariant written;
    };
    // Only the transformer without a reverse still writes (the plain true) after its warning. The
    // other cases write nothing. In every case the switch itself still turns on.
    const Case cases[] = {
        {"transformer without reverse", true, "on", true,
         "WARNING: binding \"checked\" has value transformer, but it doesn't allow reverse transformations" + in, true},
        {"no object", false, "on", false, "ERROR: NSObservedObjectKey was nil for binding \"checked\"" + in, {}},
        {"no key path", true, "", false, "ERROR: NSObservedKeyPathKey was nil for binding \"checked\"" + in, {}},
        {"unknown property",
         true,
         "nothing",
         false,
         "failed to set \"nothing\" of the object bound to binding \"checked\"\n",
         {}},
    };
    for (const Case& c : cases) {
        ITSwitch control;
        Model model;
        // A default-constructed ValueTransformer stands for a transformer with no reverse.
        const auto transformer = c.transformer ? std::optional(ITSwitch::ValueTransformer{}) : std::nullopt;
        control.bind("checked", c.object ? &model : nullptr, c.keyPath, transformer);
        // The capture starts after bind, so the text compared is what setChecked prints.
        ConsoleCapture console;
        control.setChecked(true);
        QVERIFY2(console.text() == c.said, c.name);
        QVERIFY2(model.on() == c.written, c.name);
        QVERIFY2(control.checked(), c.name);
    }

    // An object gone since binding counts as none.
    ITSwitch control;
    auto model = std::make_unique<Model>();
    control.bind("checked", model.get(), "on");
    // The bound model is destroyed before the write, so the binding reports a nil object.
    model.reset();
    ConsoleCapture console;
    control.setChecked(true);
    QCOMPARE(console.text(), "ERROR: NSObservedObjectKey was nil for binding \"checked\"" + in);
}

void SwitchTest::accessibleAsACheckBox()
{
    Shown shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    shown.control->setAccessibleName("Sync");
    QSignalSpy actions(shown.control, &ITSwitch::action);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown.control);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::CheckBox);
    QCOMPARE(accessible->text(QAccessible::Name), "Sync");
    QVERIFY(accessible->state().checkable);
    QVERIFY(!accessible->state().checked);
    QVERIFY(!accessible->state().disabled);
    QCOMPARE(accessible->childCount(), 0);
    // The middle of the control in widget coordinates. The switch has no children, so nothing is
    // found there.
    const QPoint middle = shown.control->mapToGlobal(QPoint(30, 18));
    QCOMPARE(accessible->childAt(middle.x(), middle.y()), nullptr);

    QAccessibleValueInterface* value = accessible->valueInterface();
    QVERIFY(value);
    // The accessible value is 0 for off and 1 for on.
    QCOMPARE(value->currentValue(), QVariant(0));
    QAccessibleActionInterface* actionInterface = accessible->actionInterface();
    QVERIFY(actionInterface->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QVERIFY(actionInterface->actionNames().contains(QAccessibleActionInterface::toggleAction()));

    actionInterface->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(shown.control->checked());
    QVERIFY(accessible->state().checked);
    QCOMPARE(value->currentValue(), QVariant(1));
    QCOMPARE(actions.count(), 1);

    // Setting the current value again sends no action. Setting 0 turns the switch off with an
    // action, and the toggle action adds a third.
    value->setCurrentValue(1);
    QCOMPARE(actions.count(), 1);
    value->setCurrentValue(0);
    QVERIFY(!shown.control->checked());
    QCOMPARE(actions.count(), 2);
    actionInterface->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(actions.count(), 3);

    shown.control->setEnabled(false);
    QVERIFY(accessible->state().disabled);
}

QTEST_MAIN(SwitchTest)
#include "switch_test.moc"
