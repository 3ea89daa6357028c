/*
 * Draws and drives a two-state switch by hand. The value is checked_. targetLook derives the knob
 * rectangle, track and border colours and opacity from the value, the press or drag state, and the
 * enabled state. reloadLayer animates from what is shown to that target through a
 * QVariantAnimation whose progress, from 0 to 1, each repaint reads. Mouse, keys and accessibility
 * actions go through setCheckedByUser or the release handler, which emit action() only when the
 * value changed. setChecked itself also writes the value to a bound object's property and notifies
 * accessibility clients.
 */
#include "controls/ITSwitch.h"

#include "base/Logging.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
// The binding name whose property setChecked writes through propagateValue.
const QString checkedBinding = QStringLiteral("checked");
// The method name shown in propagateValue's warnings.
const char* const propagateValueName = "-[ITSwitch propagateValue:forBinding:]";

// The golden ratio as a single-precision number: the knob's width at rest.
constexpr qreal restingKnobRatio = qreal(1.6180340051651f);
// Smaller than the resting ratio, so the knob widens while pressed. Example: a track 52 wide gives
// 50 / 1.618 ≈ 30.9 at rest and 50 / 1.38 ≈ 36.2 pressed.
constexpr qreal pressedKnobRatio = 1.38;

QColor defaultTintColor()
{
    return QColor::fromRgbF(0.27f, 0.86f, 0.36f, 1.0f);
}

QColor defaultDisabledBorderColor()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.2f);
}

// Slightly past the end, then back: the knob settles with a small bounce.
QEasingCurve overshootingCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first control point lies above 1, so progress passes 1 before settling; the knob
    // rectangle follows it unclamped and overshoots its target.
    curve.addCubicBezierSegment(QPointF(0.25, 1.5), QPointF(0.5, 1.0), QPointF(1.0, 1.0));
    return curve;
}

qreal between(qreal from, qreal to, qreal progress)
{
    return from + (to - from) * progress;
}

QColor between(const QColor& from, const QColor& to, qreal progress)
{
    // Clamped because progress can overshoot, and colour components must stay within 0–1.
    const qreal p = std::clamp(progress, 0.0, 1.0);
    return QColor::fromRgbF(float(between(from.redF(), to.redF(), p)), float(between(from.greenF(), to.greenF(), p)),
                            float(between(from.blueF(), to.blueF(), p)), float(between(from.alphaF(), to.alphaF(), p)));
}

// A soft shadow of a rounded shape: rings that fade over `blur` pixels
// around the shape moved by `offset`, adding up to `opacity` inside it.
void paintShadow(QPainter& painter, const QRectF& shape, qreal radius, QPointF offset, qreal blur, qreal opacity)
{
    constexpr int rings = 3;
    // Three rings each of this alpha stack to the requested opacity where all overlap: 1 − (1 −
    // a)³ = opacity. Example: 0.3 gives a ≈ 0.112.
    const qreal alpha = 1.0 - std::pow(1.0 - opacity, 1.0 / rings);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, float(alpha)));
    for (int ring = rings; ring >= 1; --ring) {
        // With a blur of 1, the rings grow by 0.5, about 0.17 and about −0.17, so the shadow is
        // darkest well inside the shape.
        const qreal grow = blur * ring / rings - blur / 2;
        painter.drawRoundedRect(shape.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow,
                                radius + grow);
    }
}

// The switch as a check box to accessibility clients: its value is 0 or 1,
// and pressing or toggling it turns it as a click does.
class ITSwitchAccessibility : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ITSwitchAccessibility(ITSwitch* control) : QAccessibleWidget(control, QAccessible::CheckBox) {}

    ITSwitch* control() const { return static_cast<ITSwitch*>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        // The checked flag is read live from the control each time it is asked.
        state.checked = control()->checked();
        return state;
    }

    // Exposing the value interface lets clients read and set the switch as 0 or 1.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press and toggle are appended only when the base list lacks them, so neither appears
        // twice.
        for (const QString& name : {pressAction(), toggleAction()}) {
            if (!names.contains(name)) {
                names.append(name);
            }
        }
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            // Going through toggleByUser keeps disabled switches unchanged and emits action() as a
            // click would.
            control()->toggleByUser();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

    QVariant currentValue() const override { return int(control()->checked()); }
    // Any nonzero value turns the switch on.
    void setCurrentValue(const QVariant& value) override { control()->setCheckedByUser(value.toInt() != 0); }
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* switchAccessibility(const QString& className, QObject* object)
{
    if (className == QLatin1String("ITSwitch") && object && object->isWidgetType()) {
        return new ITSwitchAccessibility(static_cast<ITSwitch*>(object));
    }
    return nullptr;
}
} // namespace

ITSwitch::ITSwitch(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    // The factory is installed once per process, on the first switch created.
    static const bool accessible = (QAccessible::installFactory(switchAccessibility), true);
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(animationMilliseconds);
    // Each step of the animation repaints; paintEvent reads its current value through
    // presentedLook.
    connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    resize(sizeHint());
    // Sets both looks to the target at once, so a new switch does not animate into place.
    reloadLayerSize();
}

ITSwitch::~ITSwitch() = default;

QColor ITSwitch::tintColor() const
{
    // An invalid colour, as a default-constructed QColor is, stands for the default.
    return tintColor_.isValid() ? tintColor_ : defaultTintColor();
}

void ITSwitch::setTintColor(const QColor& color)
{
    tintColor_ = color;
    reloadLayer();
}

QColor ITSwitch::disabledBorderColor() const
{
    return disabledBorderColor_.isValid() ? disabledBorderColor_ : defaultDisabledBorderColor();
}

void ITSwitch::setDisabledBorderColor(const QColor& color)
{
    disabledBorderColor_ = color;
    reloadLayer();
}

void ITSwitch::setChecked(bool checked)
{
    // Binding, signal and accessibility notices happen only on a real change; reloadLayer runs
    // either way and does nothing when the target look is unchanged.
    if (checked != checked_) {
        checked_ = checked;
        propagateValue(checked, checkedBinding);
        emit checkedChanged(checked);
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent stateChange(this, changed);
        QAccessible::updateAccessibility(&stateChange);
        QAccessibleValueChangeEvent valueChange(this, int(checked));
        QAccessible::updateAccessibility(&valueChange);
    }
    reloadLayer();
}

void ITSwitch::setCheckedByUser(bool checked)
{
    // A disabled switch ignores user input, and action() fires only when the value actually
    // changed.
    if (!isEnabled()) {
        return;
    }
    const bool old = checked_;
    setChecked(checked);
    if (checked_ != old) {
        _invokeTargetAction();
    }
}

void ITSwitch::toggleByUser()
{
    setCheckedByUser(!checked_);
}

void ITSwitch::moveLeft()
{
    setCheckedByUser(false);
}

void ITSwitch::moveRight()
{
    setCheckedByUser(true);
}

void ITSwitch::_invokeTargetAction()
{
    emit action();
}

QRectF ITSwitch::trackRect() const
{
    // The margin leaves room for the focus ring drawn outside the track.
    return QRectF(rect()).adjusted(focusRingMargin, focusRingMargin, -focusRingMargin, -focusRingMargin);
}

bool ITSwitch::showsOn() const
{
    // While dragging, the pointer's side decides what is shown; otherwise the value does.
    return (dragged_ && draggingTowardsOn_) || (!dragged_ && checked_);
}

QRectF ITSwitch::rectForKnob() const
{
    const QSizeF bounds = trackRect().size();
    const qreal height = knobHeightForSize(bounds);
    const qreal width = (bounds.width() - 2.0) / (active_ ? pressedKnobRatio : restingKnobRatio);
    // Inset one pixel from the track's left or right end; the rectangle is relative to the track's
    // top-left.
    const qreal x = showsOn() ? bounds.width() - width - 1.0 : 1.0;
    return QRectF(x, 1.0, width, height);
}

ITSwitch::Look ITSwitch::targetLook() const
{
    Look look;
    look.knob = rectForKnob();
    look.track = showsOn() ? tintColor() : QColor(Qt::transparent);
    look.border = showsOn() ? tintColor() : disabledBorderColor();
    // Disabled switches show at half opacity.
    look.opacity = isEnabled() ? 1.0 : 0.5;
    return look;
}

ITSwitch::Look ITSwitch::presentedLook() const
{
    if (!isAnimating()) {
        return to_;
    }
    // Progress is not clamped here, so the knob overshoots with the curve, while colours and
    // opacity are clamped.
    const qreal p = animation_->currentValue().toReal();
    Look look;
    look.knob =
        QRectF(between(from_.knob.x(), to_.knob.x(), p), between(from_.knob.y(), to_.knob.y(), p),
               between(from_.knob.width(), to_.knob.width(), p), between(from_.knob.height(), to_.knob.height(), p));
    look.track = between(from_.track, to_.track, p);
    look.border = between(from_.border, to_.border, p);
    look.opacity = between(from_.opacity, to_.opacity, std::clamp(p, 0.0, 1.0));
    return look;
}

QRectF ITSwitch::presentedKnobFrame() const
{
    return presentedLook().knob;
}

QColor ITSwitch::presentedTrackColor() const
{
    return presentedLook().track;
}

QColor ITSwitch::presentedBorderColor() const
{
    return presentedLook().border;
}

qreal ITSwitch::presentedOpacity() const
{
    return presentedLook().opacity;
}

bool ITSwitch::isAnimating() const
{
    return animation_->state() == QAbstractAnimation::Running;
}

void ITSwitch::reloadLayerSize()
{
    // Jumps straight to the target with no animation; from_ equals to_, so presentedLook shows the
    // target.
    animation_->stop();
    to_ = targetLook();
    from_ = to_;
    update();
}

void ITSwitch::reloadLayer()
{
    const Look target = targetLook();
    // An unchanged target returns early, so repeated calls do not restart a running animation.
    const bool sameTarget = target.knob == to_.knob && target.track == to_.track && target.border == to_.border
                            && target.opacity == to_.opacity;
    if (sameTarget) {
        return;
    }
    // A hidden switch takes its new look at once, without animating.
    if (!isVisible()) {
        reloadLayerSize();
        return;
    }
    // Starting from what is shown lets an interrupted animation carry on from where it stands,
    // without a jump.
    from_ = presentedLook();
    to_ = target;
    animation_->stop();
    // While the pointer drags the knob it follows evenly; settling overshoots.
    animation_->setEasingCurve(dragged_ ? QEasingCurve(QEasingCurve::Linear) : overshootingCurve());
    animation_->start();
    update();
}

void ITSwitch::bind(const QString& binding, QObject* observedObject, const QByteArray& keyPath,
                    std::optional<ValueTransformer> transformer)
{
    // A binding of the same name replaces the earlier one.
    bindings_.insert(binding, BindingInfo{observedObject, keyPath, std::move(transformer)});
}

void ITSwitch::unbind(const QString& binding)
{
    bindings_.remove(binding);
}

std::optional<ITSwitch::BindingInfo> ITSwitch::infoForBinding(const QString& binding) const
{
    const auto found = bindings_.constFind(binding);
    if (found == bindings_.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void ITSwitch::propagateValue(const QVariant& value, const QString& binding)
{
    const std::optional<BindingInfo> info = infoForBinding(binding);
    if (!info) {
        return;
    }
    // Without a reverse function the warning is logged and the untransformed value is written.
    QVariant newValue = value;
    if (info->transformer) {
        if (info->transformer->reverse) {
            newValue = info->transformer->reverse(value);
        } else {
            qCWarning(lcControls).noquote()
                << QString("WARNING: binding \"%1\" has value transformer, but it doesn't allow reverse "
                           "transformations in %2")
                       .arg(binding, propagateValueName);
        }
    }
    if (!info->observedObject) {
        qCWarning(lcControls).noquote()
            << QString("ERROR: NSObservedObjectKey was nil for binding \"%1\" in %2").arg(binding, propagateValueName);
        return;
    }
    if (info->observedKeyPath.isEmpty()) {
        qCWarning(lcControls).noquote()
            << QString("ERROR: NSObservedKeyPathKey was nil for binding \"%1\" in %2").arg(binding, propagateValueName);
        return;
    }
    QObject* object = info->observedObject;
    // Requiring a declared property keeps setProperty from adding a dynamic one; a failure is only
    // logged.
    if (object->metaObject()->indexOfProperty(info->observedKeyPath.constData()) < 0
        || !object->setProperty(info->observedKeyPath.constData(), newValue)) {
        qCWarning(lcControls).noquote() << QString("failed to set \"%1\" of the object bound to binding \"%2\"")
                                               .arg(QString::fromUtf8(info->observedKeyPath), binding);
    }
}

QSize ITSwitch::sizeHint() const
{
    // A 52 by 30 track plus the focus ring's margin on every side.
    return QSize(52 + 2 * focusRingMargin, 30 + 2 * focusRingMargin);
}

void ITSwitch::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new size moves the knob, so the looks are recomputed at once without animation.
    reloadLayerSize();
}

void ITSwitch::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            // Ending the press means a release that arrives after disabling finds active_ false
            // and does nothing.
            endPress();
        }
        reloadLayer();
    }
    QWidget::changeEvent(event);
}

void ITSwitch::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or disappears.
    update();
}

void ITSwitch::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ITSwitch::endPress()
{
    active_ = false;
    dragged_ = false;
    draggingTowardsOn_ = false;
}

void ITSwitch::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        // Ignored presses pass on to the parent.
        event->ignore();
        return;
    }
    active_ = true;
    pressPosition_ = event->position();
    // reloadLayer animates the knob widening for the press.
    reloadLayer();
}

// A press becomes a drag once the pointer has gone the desktop's drag distance:
// the jitter of a click does not decide the value by the pointer's side.
void ITSwitch::mouseMoveEvent(QMouseEvent* event)
{
    if (!active_) {
        return;
    }
    if (!dragged_ && (event->position() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    dragged_ = true;
    // Example: with a track 52 wide, a pointer 26 or more to the right of the track's left edge
    // drags towards on.
    draggingTowardsOn_ = event->position().x() - trackRect().x() >= trackRect().width() / 2;
    reloadLayer();
}

void ITSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !active_) {
        return;
    }
    active_ = false;
    const bool old = checked_;
    // A press without a drag toggles; a drag sets the side it ended on.
    setChecked(dragged_ ? draggingTowardsOn_ : !checked_);
    if (checked_ != old) {
        _invokeTargetAction();
    }
    dragged_ = false;
    draggingTowardsOn_ = false;
    // Called after the drag state is cleared, so the knob settles with the overshooting curve.
    reloadLayer();
}

void ITSwitch::keyPressEvent(QKeyEvent* event)
{
    // The keypad modifier is ignored, so keypad arrows count as plain keys.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Left) {
        moveLeft();
    } else if (plain && event->key() == Qt::Key_Right) {
        moveRight();
    } else if (plain && event->key() == Qt::Key_Space) {
        // Holding the space bar turns the switch once.
        if (!event->isAutoRepeat()) {
            toggleByUser();
        }
    } else {
        // Other keys go to QWidget, which lets them reach the parent.
        QWidget::keyPressEvent(event);
    }
}

void ITSwitch::paintEvent(QPaintEvent*)
{
    const Look look = presentedLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF track = trackRect();
    if (hasFocus()) {
        // The ring is drawn 1.5 pixels outside the track, inside the reserved margin.
        const QRectF ring = track.adjusted(-1.5, -1.5, 1.5, 1.5);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    // Drawn whole first, so that the opacity applies to the switch as one
    // picture and the knob's shadow does not show through a dimmed knob.
    const qreal ratio = devicePixelRatioF();
    // The picture uses device pixels for sharp output on scaled screens, and is at least 1×1 so it
    // is never a null pixmap.
    QPixmap picture((size() * ratio).expandedTo(QSize(1, 1)));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter layer(&picture);
        layer.setRenderHint(QPainter::Antialiasing);
        // Shifting to the track's corner matches the knob rectangle, which is relative to the
        // track.
        layer.translate(track.topLeft());
        // Inset by half a pixel so the one-pixel border falls on whole pixels.
        const QRectF outline = QRectF(QPointF(0, 0), track.size()).adjusted(0.5, 0.5, -0.5, -0.5);
        layer.setPen(QPen(look.border, 1.0));
        layer.setBrush(look.track);
        layer.drawRoundedRect(outline, outline.height() / 2, outline.height() / 2);

        // The knob: its own shadow falls below it, the inner knob's all around.
        const QRectF knob = look.knob;
        const qreal radius = knob.height() / 2;
        // The first shadow is offset two pixels down; the second sits evenly all around the knob.
        paintShadow(layer, knob, radius, QPointF(0, 2), 1.0, 0.3);
        paintShadow(layer, knob, radius, QPointF(0, 0), 1.0, 0.35);
        layer.setPen(Qt::NoPen);
        layer.setBrush(Qt::white);
        layer.drawRoundedRect(knob, radius, radius);
    }
    // The opacity applies to the whole picture at once, including the track and knob.
    painter.setOpacity(look.opacity);
    painter.drawPixmap(0, 0, picture);
}
