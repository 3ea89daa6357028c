#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

// An on/off switch: a track with fully rounded ends that fills with the tint
// colour when on, and a white round knob with a soft shadow that slides between
// the ends with a slightly overshooting animation.
//
// The user turns it by a click, by dragging the knob to a side, with the Left
// and Right keys, with the space bar while it has the focus, and through the
// accessibility interface; each of these sends `action` exactly when the value
// changed. setChecked() from code sends no action, but writes the value back
// to a model object bound under "checked" (bind()).
//
// The track is the widget's rectangle less a margin on every side that holds
// the focus ring; the knob's frame (rectForKnob) is in the track's coordinates.
class ITSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY checkedChanged USER true)
    Q_PROPERTY(QColor tintColor READ tintColor WRITE setTintColor)
    Q_PROPERTY(QColor disabledBorderColor READ disabledBorderColor WRITE setDisabledBorderColor)
public:
    // Room around the track for the focus ring.
    static constexpr int focusRingMargin = 3;
    static constexpr int animationMilliseconds = 400;

    // Turns a value of the switch into the value the bound model takes. A
    // transformer without `reverse` does not allow reverse transformations.
    struct ValueTransformer {
        std::function<QVariant(const QVariant&)> reverse;
    };
    // Where a binding writes: a property of an object, through an optional transformer.
    struct BindingInfo {
        QPointer<QObject> observedObject;
        QByteArray observedKeyPath;
        std::optional<ValueTransformer> transformer;
    };

    explicit ITSwitch(QWidget* parent = nullptr);
    ~ITSwitch() override;

    bool checked() const { return checked_; }
    void setChecked(bool checked);
    bool active() const { return active_; }
    bool dragged() const { return dragged_; }
    bool draggingTowardsOn() const { return draggingTowardsOn_; }

    QColor tintColor() const;
    void setTintColor(const QColor& color);
    QColor disabledBorderColor() const;
    void setDisabledBorderColor(const QColor& color);

    // The track's rectangle in the widget.
    QRectF trackRect() const;
    static qreal knobHeightForSize(const QSizeF& size) { return size.height() - 2.0; }
    // The knob's frame in the track's coordinates, for the switch's state now.
    QRectF rectForKnob() const;
    // What is painted at this moment: the knob's frame (track coordinates), the
    // track's fill and border, and the opacity of the whole switch. They reach
    // the values of the state when the animation ends.
    QRectF presentedKnobFrame() const;
    QColor presentedTrackColor() const;
    QColor presentedBorderColor() const;
    qreal presentedOpacity() const;
    bool isAnimating() const;

    // Writes the switch's value to `keyPath` (a property name) of `observedObject`
    // whenever it changes; binding is "checked".
    void bind(const QString& binding, QObject* observedObject, const QByteArray& keyPath,
              std::optional<ValueTransformer> transformer = std::nullopt);
    void unbind(const QString& binding);
    std::optional<BindingInfo> infoForBinding(const QString& binding) const;
    void propagateValue(const QVariant& value, const QString& binding);

    // The user's own changes, also those that come through accessibility.
    void moveLeft();
    void moveRight();
    void toggleByUser();
    void setCheckedByUser(bool checked);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user changed the value.
    void action();
    void checkedChanged(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The look of the switch at one moment.
    struct Look {
        QRectF knob;
        QColor track;
        QColor border;
        qreal opacity = 1.0;
    };
    bool showsOn() const;
    Look targetLook() const;
    Look presentedLook() const;
    // Puts the look at the state at once (a new size, or nobody sees it).
    void reloadLayerSize();
    // Animates the look to the state; the knob overshoots a little unless dragged.
    void reloadLayer();
    void _invokeTargetAction();
    void endPress();

    bool checked_ = false;
    bool active_ = false;
    bool dragged_ = false;
    bool draggingTowardsOn_ = false;
    QPointF pressPosition_;
    QColor tintColor_;
    QColor disabledBorderColor_;
    Look from_;
    Look to_;
    QVariantAnimation* animation_;
    QHash<QString, BindingInfo> bindings_;
};
