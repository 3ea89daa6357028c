#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

class QPainter;
class QVariantAnimation;

// One of the button's drawing layers: a frame, whether it is attached to the
// button, and colour values by key path ("backgroundColor", "borderColor",
// "foregroundColor"). A value changes at once; an animation added under a key
// path only changes what is painted until it ends, and stays on the layer
// (at its end value) until the animations are removed.
class SYFlatLayer {
public:
    SYFlatLayer();
    ~SYFlatLayer();

    QRect frame;
    bool attached = false;

    QColor value(const QString& keyPath) const { return values_.value(keyPath); }
    void setValue(const QString& keyPath, const QColor& color) { values_.insert(keyPath, color); }
    // The colour painted now: the running animation's, else the value.
    QColor presentationValue(const QString& keyPath) const;

    void addAnimation(const QString& keyPath, std::unique_ptr<QVariantAnimation> animation);
    QStringList animationKeys() const { return animations_.keys(); }
    void removeAllAnimations();

private:
    QHash<QString, QColor> values_;
    QHash<QString, std::shared_ptr<QVariantAnimation>> animations_;
};

// A push button that paints itself flat: a background with an optional border
// and rounded corners, an image used as a mask tinted with a colour, and the
// title. Border, background, image and title each have a normal colour (state
// off) and a highlighted colour (state on); changes between them are animated.
// Until the first colour change the background is red.
//
// The mouse: a press flips the state; dragging out of the button flips it back
// and cancels the click; a release inside sends `clicked` (and, when momentary,
// flips the state back first). A disabled button shows at half opacity and lets
// clicks through to what lies below.
//
// The keyboard: Tab reaches the button, which then shows a focus ring in the
// colour of its title (of its image when it has no title), so the ring reads
// as well as the title does. Space presses it like the mouse (down on the key,
// `clicked` on its release); Return and Enter click it at once.
class SYFlatButton : public QWidget {
    Q_OBJECT
public:
    enum ImagePosition {
        NoImage,
        ImageOnly,
        ImageLeft,
        ImageRight,
        ImageBelow,
        ImageAbove,
        ImageOverlaps,
        ImageLeading,
        ImageTrailing
    };
    enum State { Off = 0, On = 1 };

    explicit SYFlatButton(QWidget* parent = nullptr);
    ~SYFlatButton() override;

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);
    bool imageHugsTitle() const { return imageHugsTitle_; }
    void setImageHugsTitle(bool hugs);
    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);

    int state() const { return state_; }
    void setState(int state);
    bool momentary() const { return momentary_; }
    void setMomentary(bool momentary);
    bool mouseDown() const { return mouseDown_; }

    qreal onAnimateDuration() const { return onAnimateDuration_; }
    void setOnAnimateDuration(qreal seconds) { onAnimateDuration_ = seconds; }
    qreal offAnimateDuration() const { return offAnimateDuration_; }
    void setOffAnimateDuration(qreal seconds) { offAnimateDuration_ = seconds; }

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);

    QColor borderNormalColor() const { return borderNormalColor_; }
    void setBorderNormalColor(const QColor& color) { setColor(borderNormalColor_, color); }
    QColor borderHighlightColor() const { return borderHighlightColor_; }
    void setBorderHighlightColor(const QColor& color) { setColor(borderHighlightColor_, color); }
    QColor backgroundNormalColor() const { return backgroundNormalColor_; }
    void setBackgroundNormalColor(const QColor& color) { setColor(backgroundNormalColor_, color); }
    QColor backgroundHighlightColor() const { return backgroundHighlightColor_; }
    void setBackgroundHighlightColor(const QColor& color) { setColor(backgroundHighlightColor_, color); }
    QColor imageNormalColor() const { return imageNormalColor_; }
    void setImageNormalColor(const QColor& color) { setColor(imageNormalColor_, color); }
    QColor imageHighlightColor() const { return imageHighlightColor_; }
    void setImageHighlightColor(const QColor& color) { setColor(imageHighlightColor_, color); }
    QColor titleNormalColor() const { return titleNormalColor_; }
    void setTitleNormalColor(const QColor& color) { setColor(titleNormalColor_, color); }
    QColor titleHighlightColor() const { return titleHighlightColor_; }
    void setTitleHighlightColor(const QColor& color) { setColor(titleHighlightColor_, color); }

    // The button's own layer (background and border), the image layer (covers
    // the button; the image's frame is `imageMaskFrame`) and the title layer.
    const SYFlatLayer& layer() const { return layer_; }
    const SYFlatLayer& imageLayer() const { return imageLayer_; }
    QRect imageMaskFrame() const { return imageMask_; }
    const SYFlatLayer& titleLayer() const { return titleLayer_; }
    // The opacity the button paints with.
    qreal alpha() const { return isEnabled() ? 1.0 : 0.5; }

    void removeAllAnimations();
    void animateColorWithState(int state);

    // The pointer over the button while a press is in progress.
    void mouseEntered();
    void mouseExited();

    QSize sizeHint() const override;

    // A whole press and release, as Return gives it: the look flips and flips
    // back when momentary, and `clicked` is sent. Nothing while disabled or
    // while the mouse or Space holds the button down.
    void press();

    // The ring that shows keyboard focus, inside the rectangle's edge.
    static void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Origins {
        QPoint image;
        QPoint title;
    };
    Origins origins() const;
    void setupImageLayer();
    void setupTitleLayer();
    void layoutLayers();
    QSizeF titleSize() const;
    void animateLayer(SYFlatLayer& layer, const QColor& color, const QString& keyPath, qreal duration);
    void setColor(QColor& field, const QColor& color);
    void flipState();
    // A press by the mouse or the Space key ends: momentary, the state flips back.
    void release();

    SYFlatLayer layer_;
    SYFlatLayer imageLayer_;
    SYFlatLayer titleLayer_;
    QRect imageMask_;
    QString title_;
    QImage image_;
    ImagePosition imagePosition_ = NoImage;
    bool imageHugsTitle_ = false;
    int state_ = Off;
    bool mouseDown_ = false;
    bool spaceDown_ = false;
    bool momentary_ = false;
    bool pointerInside_ = false;
    qreal onAnimateDuration_ = 0;
    qreal offAnimateDuration_ = 0;
    qreal cornerRadius_ = 0;
    qreal borderWidth_ = 0;
    qreal spacing_ = 0;
    QColor borderNormalColor_, borderHighlightColor_;
    QColor backgroundNormalColor_, backgroundHighlightColor_;
    QColor imageNormalColor_, imageHighlightColor_;
    QColor titleNormalColor_, titleHighlightColor_;
};
