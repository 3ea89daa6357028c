/*
 * Paints a flat push button from three SYFlatLayer objects and drives its look with a small press
 * state machine. Setters store a property, then either lay out the image and title frames again
 * (layoutLayers, through origins) or run animateColorWithState, which stores each layer's target
 * colour and starts a QVariantAnimation that repaints on every step. Mouse, Space and Return input
 * all go through flipState and release, with mouseDown_ and spaceDown_ keeping one source from
 * starting a press while the other holds one.
 */
#include "controls/SYFlatButton.h"

#include "controls/PressableAccessibility.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

namespace {
const QString borderColorKey = QStringLiteral("borderColor");
const QString backgroundColorKey = QStringLiteral("backgroundColor");
const QString foregroundColorKey = QStringLiteral("foregroundColor");

// Halves away from zero.
int rounded(qreal value)
{
    return int(std::round(value));
}

// "No colour" paints nothing; it fades like a transparent colour.
QColor animatable(const QColor& color)
{
    return color.isValid() ? color : QColor(0, 0, 0, 0);
}

// A push button to accessibility clients, which their press action presses as
// Return does.
class SYFlatButtonAccessibility : public PressableAccessibility {
public:
    explicit SYFlatButtonAccessibility(SYFlatButton* button)
        : PressableAccessibility(button, QAccessible::Button, [button] { button->press(); })
    {
        addControllingSignal(QStringLiteral("clicked()"));
    }
};

// Installed as a Qt accessibility factory: it builds the interface only for SYFlatButton widgets
// and returns nullptr for any other class, so Qt tries its other factories.
QAccessibleInterface* flatButtonAccessibility(const QString& className, QObject* object)
{
    if (className == QLatin1String("SYFlatButton") && object && object->isWidgetType()) {
        return new SYFlatButtonAccessibility(static_cast<SYFlatButton*>(object));
    }
    return nullptr;
}
} // namespace

SYFlatLayer::SYFlatLayer() = default;

SYFlatLayer::~SYFlatLayer()
{
    removeAllAnimations();
}

QColor SYFlatLayer::presentationValue(const QString& keyPath) const
{
    // Only a running animation counts; a stopped or finished one falls back to the stored value,
    // which animateLayer has already set to the end colour.
    const auto animation = animations_.value(keyPath);
    if (animation && animation->state() == QAbstractAnimation::Running) {
        return animation->currentValue().value<QColor>();
    }
    return value(keyPath);
}

void SYFlatLayer::addAnimation(const QString& keyPath, std::unique_ptr<QVariantAnimation> animation)
{
    // One animation per key path: a previous one is stopped before the shared pointer in the slot
    // is replaced, and the new one starts at once.
    auto& slot = animations_[keyPath];
    if (slot) {
        slot->stop();
    }
    slot = std::move(animation);
    slot->start();
}

void SYFlatLayer::removeAllAnimations()
{
    for (const auto& animation : std::as_const(animations_)) {
        animation->stop();
    }
    animations_.clear();
}

SYFlatButton::SYFlatButton(QWidget* parent) : QWidget(parent)
{
    // The comma expression runs installFactory once, when the first SYFlatButton is built, through
    // the static local's initialisation.
    static const bool accessible = (QAccessible::installFactory(flatButtonAccessibility), true);
    Q_UNUSED(accessible);
    // The button's layer shows red until the first colour change.
    layer_.attached = true;
    layer_.setValue(backgroundColorKey, Qt::red);
    // StrongFocus lets both Tab and a click give the button focus, which the Space and Return
    // handling and the focus ring need.
    setFocusPolicy(Qt::StrongFocus);
    setupImageLayer();
    setupTitleLayer();
}

SYFlatButton::~SYFlatButton() = default;

void SYFlatButton::setTitle(const QString& title)
{
    title_ = title;
    setAccessibleName(title);
    layoutLayers();
}

void SYFlatButton::setImage(const QImage& image)
{
    image_ = image;
    layoutLayers();
}

void SYFlatButton::setImagePosition(ImagePosition position)
{
    imagePosition_ = position;
    layoutLayers();
}

void SYFlatButton::setImageHugsTitle(bool hugs)
{
    imageHugsTitle_ = hugs;
    layoutLayers();
}

void SYFlatButton::setSpacing(qreal spacing)
{
    spacing_ = spacing;
    layoutLayers();
}

void SYFlatButton::setState(int state)
{
    // Any int is stored; the colours treat only On as on and every other value as off.
    state_ = state;
    animateColorWithState(state_);
}

void SYFlatButton::setMomentary(bool momentary)
{
    momentary_ = momentary;
    animateColorWithState(state_);
}

void SYFlatButton::setCornerRadius(qreal radius)
{
    cornerRadius_ = radius;
    update();
}

void SYFlatButton::setBorderWidth(qreal width)
{
    borderWidth_ = width;
    update();
}

void SYFlatButton::setColor(QColor& field, const QColor& color)
{
    // Changing a colour of the state not shown starts nothing, since animateLayer skips key paths
    // whose stored value already matches.
    field = color;
    animateColorWithState(state_);
}

QSizeF SYFlatButton::titleSize() const
{
    return QFontMetricsF(font()).size(Qt::TextSingleLine, title_);
}

// Every change of size, font, title, image or their arrangement lays out both
// layers: with the image hugging the title each depends on the other, and a
// layout may resize the button at any time.
void SYFlatButton::layoutLayers()
{
    setupImageLayer();
    setupTitleLayer();
    update();
}

// Where the image and the title go for the image position, in the button's
// flipped coordinates (y grows downwards). Hugging, image and title sit
// together in the middle, 2 x spacing apart; else each keeps `spacing` from its
// edge.
SYFlatButton::Origins SYFlatButton::origins() const
{
    const qreal W = width(), H = height();
    const QSizeF imageSize = image_.deviceIndependentSize();
    const qreal iw = imageSize.width(), ih = imageSize.height();
    const QSizeF text = titleSize();
    const qreal tw = text.width(), th = text.height();
    const bool hug = imageHugsTitle_;
    const qreal s = spacing_;
    QPointF image((W - iw) / 2, (H - ih) / 2);
    QPointF title((W - tw) / 2, (H - th) / 2);
    switch (imagePosition_) {
    // Leading is placed exactly as left, and trailing as right; the layout direction is not read.
    case ImageLeft:
    case ImageLeading:
        // Example, hugging, W 100, image 20 wide, title 40 wide, spacing 4: image x = (80 - 40) /
        // 2 - 4 = 16, title x = (120 - 40) / 2 + 4 = 44, so the image ends at 36 and the gap is 8.
        // Without hugging the image sits at 4 and the title at 100 - 40 - 4 = 56.
        image.setX(hug ? ((W - iw) - tw) / 2 - s : s);
        title.setX(hug ? ((W + iw) - tw) / 2 + s : W - tw - s);
        break;
    case ImageRight:
    case ImageTrailing:
        image.setX(hug ? ((W - iw) + tw) / 2 + s : W - iw - s);
        title.setX(hug ? ((W - iw) - tw) / 2 - s : s);
        break;
    // Y grows downwards, so the image below the title takes the larger y.
    case ImageBelow:
        image.setY(hug ? ((H - ih) + th) / 2 + s : H - ih - s);
        title.setY(hug ? ((H - ih) - th) / 2 - s : s);
        break;
    case ImageAbove:
        image.setY(hug ? ((H - ih) - th) / 2 - s : s);
        title.setY(hug ? ((H + ih) - th) / 2 + s : H - th - s);
        break;
    case NoImage:
    case ImageOnly:
    case ImageOverlaps:
        break;
    }
    // Origins snap to whole pixels, so the mask and title frames have integer corners.
    return {QPoint(rounded(image.x()), rounded(image.y())), QPoint(rounded(title.x()), rounded(title.y()))};
}

void SYFlatButton::setupImageLayer()
{
    // Frame and mask are only recomputed while attached; the layer's frame is the whole button and
    // the mask is the image's frame, its size rounded up to whole pixels.
    imageLayer_.attached = !image_.isNull() && imagePosition_ != NoImage;
    if (imageLayer_.attached) {
        const QSizeF size = image_.deviceIndependentSize();
        imageLayer_.frame = rect();
        imageMask_ = QRect(origins().image, QSize(qCeil(size.width()), qCeil(size.height())));
    }
}

void SYFlatButton::setupTitleLayer()
{
    titleLayer_.attached = !title_.isEmpty() && imagePosition_ != ImageOnly;
    if (titleLayer_.attached) {
        const QSizeF size = titleSize();
        titleLayer_.frame = QRect(origins().title, QSize(qCeil(size.width()), qCeil(size.height())));
    }
}

void SYFlatButton::removeAllAnimations()
{
    for (SYFlatLayer* layer : {&layer_, &imageLayer_, &titleLayer_}) {
        layer->removeAllAnimations();
    }
}

void SYFlatButton::animateColorWithState(int state)
{
    // Stopping every fade first means a change during a fade starts from the previous target
    // colour stored in the layer, not from the colour on screen.
    removeAllAnimations();
    const bool on = state == On;
    const qreal duration = on ? onAnimateDuration_ : offAnimateDuration_;
    animateLayer(layer_, on ? borderHighlightColor_ : borderNormalColor_, borderColorKey, duration);
    animateLayer(layer_, on ? backgroundHighlightColor_ : backgroundNormalColor_, backgroundColorKey, duration);
    animateLayer(imageLayer_, on ? imageHighlightColor_ : imageNormalColor_, backgroundColorKey, duration);
    animateLayer(titleLayer_, on ? titleHighlightColor_ : titleNormalColor_, foregroundColorKey, duration);
    update();
}

void SYFlatButton::animateLayer(SYFlatLayer& layer, const QColor& color, const QString& keyPath, qreal duration)
{
    const QColor current = layer.value(keyPath);
    if (current == color) {
        return;
    }
    auto animation = std::make_unique<QVariantAnimation>();
    animation->setStartValue(animatable(current));
    animation->setEndValue(animatable(color));
    // Seconds become milliseconds and negatives clamp to zero: 0.25 gives 250 ms.
    animation->setDuration(std::max(0, int(duration * 1000)));
    connect(animation.get(), &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // The stored value jumps to the target at once, so value() reports the end colour while the
    // fade runs.
    layer.setValue(keyPath, color);
    layer.addAnimation(keyPath, std::move(animation));
}

void SYFlatButton::flipState()
{
    setState(state_ == On ? Off : On);
}

void SYFlatButton::mouseEntered()
{
    if (mouseDown_) {
        flipState();
    }
}

void SYFlatButton::mouseExited()
{
    // Dragging out ends the press: mouseDown_ clears so the release sends no click, and
    // re-entering afterwards finds no press to resume.
    if (mouseDown_) {
        mouseDown_ = false;
        flipState();
    }
}

void SYFlatButton::mousePressEvent(QMouseEvent* event)
{
    // Ignored presses go on to the parent; a press while Space holds the button is refused, so
    // only one source holds it.
    if (event->button() != Qt::LeftButton || !isEnabled() || spaceDown_) {
        event->ignore();
        return;
    }
    pointerInside_ = true;
    mouseDown_ = true;
    flipState();
}

// While the button holds the mouse, crossing its edge counts as leaving or
// entering it.
void SYFlatButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (inside == pointerInside_) {
        return;
    }
    pointerInside_ = inside;
    inside ? mouseEntered() : mouseExited();
}

void SYFlatButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mouseDown_) {
        return;
    }
    mouseDown_ = false;
    release();
}

void SYFlatButton::release()
{
    // Momentary buttons flip back before clicked is sent, so slots see the restored state: Off
    // turns On at the press and Off again here. A button that is not momentary keeps the flipped
    // state.
    if (momentary_) {
        flipState();
    }
    emit clicked();
}

void SYFlatButton::press()
{
    if (isEnabled() && !mouseDown_ && !spaceDown_) {
        flipState();
        release();
    }
}

void SYFlatButton::keyPressEvent(QKeyEvent* event)
{
    // Plain means no modifier except the keypad flag, so keypad Enter counts; keys with modifiers
    // go to QWidget.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!plain || !isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        // Auto-repeat is ignored so a held Space flips the look once; keyReleaseEvent ends the
        // press.
        if (!event->isAutoRepeat() && !mouseDown_ && !spaceDown_) {
            spaceDown_ = true;
            flipState();
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        press();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SYFlatButton::keyReleaseEvent(QKeyEvent* event)
{
    // Only the release of a started Space press clicks; focus loss or disabling has already
    // cleared spaceDown_ for a cancelled one.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spaceDown_) {
        spaceDown_ = false;
        release();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// Focus that leaves during a Space press cancels it, as dragging out does.
void SYFlatButton::focusOutEvent(QFocusEvent* event)
{
    if (spaceDown_) {
        spaceDown_ = false;
        flipState();
    }
    QWidget::focusOutEvent(event);
}

void SYFlatButton::enterEvent(QEnterEvent* event)
{
    pointerInside_ = true;
    QWidget::enterEvent(event);
}

void SYFlatButton::leaveEvent(QEvent* event)
{
    pointerInside_ = false;
    QWidget::leaveEvent(event);
}

void SYFlatButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void SYFlatButton::changeEvent(QEvent* event)
{
    // A new font changes titleSize(), so both frames are recomputed.
    if (event->type() == QEvent::FontChange) {
        layoutLayers();
    } else if (event->type() == QEvent::EnabledChange) {
        // Qt hands the clicks on a disabled button to what lies below it; a
        // press in progress ends.
        if (!isEnabled()) {
            mouseDown_ = false;
            spaceDown_ = false;
        }
        // Repaints at the new alpha: 0.5 disabled, 1.0 enabled.
        update();
    }
    QWidget::changeEvent(event);
}

QSize SYFlatButton::sizeHint() const
{
    // Image and title are sized by the larger of each dimension, not their sum: title 60 by 16,
    // image 20 by 20 and spacing 4 give 60 + 8 + 24 = 92 wide and 20 + 12 = 32 high.
    const QSizeF text = titleSize();
    const QSizeF picture = image_.deviceIndependentSize();
    return QSize(qCeil(std::max(text.width(), picture.width()) + 2 * spacing_) + 24,
                 qCeil(std::max(text.height(), picture.height())) + 12);
}

void SYFlatButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alpha());

    QPainterPath shape;
    // Insetting by half the border width keeps the stroke, centred on the path, inside the
    // widget's rectangle.
    const qreal inset = borderWidth_ / 2;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
    painter.setClipPath(shape);
    const QColor background = layer_.presentationValue(backgroundColorKey);
    if (background.isValid()) {
        painter.fillPath(shape, background);
    }

    const QColor tint = imageLayer_.presentationValue(backgroundColorKey);
    if (imageLayer_.attached && tint.isValid() && !imageMask_.isEmpty()) {
        const qreal ratio = devicePixelRatioF();
        // The buffer is made at the device pixel ratio (a 20 by 20 mask at ratio 2 gives 40 by 40
        // pixels) and filled with the tint; DestinationIn keeps the tint only where the image is
        // opaque, so the image acts as a mask.
        QImage tinted(imageMask_.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        tinted.setDevicePixelRatio(ratio);
        tinted.fill(tint);
        QPainter mask(&tinted);
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        mask.drawImage(QRectF(QPointF(0, 0), QSizeF(imageMask_.size())), image_);
        mask.end();
        painter.drawImage(imageMask_.topLeft(), tinted);
    }

    const QColor titleColor = titleLayer_.presentationValue(foregroundColorKey);
    if (titleLayer_.attached && titleColor.isValid()) {
        painter.setPen(titleColor);
        painter.setFont(font());
        painter.drawText(titleLayer_.frame, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title_);
    }

    const QColor border = layer_.presentationValue(borderColorKey);
    if (borderWidth_ > 0 && border.isValid()) {
        // Clipping is turned off so the stroke's outer half, which lies outside the clip shape, is
        // drawn too.
        painter.setClipping(false);
        painter.setPen(QPen(border, borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

    if (hasFocus()) {
        const QColor ring = titleLayer_.attached ? titleColor : tint;
        drawFocusRing(painter, rect(), cornerRadius_, ring.isValid() ? ring : palette().color(QPalette::Highlight));
    }
}

void SYFlatButton::drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color)
{
    // With inset 3 and width 2 the path sits 4 pixels in, so the stroke covers 3 to 5 pixels
    // inside the edge; a radius of 8 becomes 5, and radii of 4 or less become 1.
    constexpr qreal inset = 3, width = 2;
    painter.save();
    painter.setClipping(false);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    const qreal edge = inset + width / 2;
    painter.drawRoundedRect(rect.adjusted(edge, edge, -edge, -edge), std::max<qreal>(radius - inset, 1),
                            std::max<qreal>(radius - inset, 1));
    painter.restore();
}
