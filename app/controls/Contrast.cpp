/*
 * Measures WCAG 2 contrast from sRGB relative luminance and adjusts colours to reach a minimum.
 * readable steps a colour's HSL lightness by one percent at a time, first away from the background
 * and then the other way. flattened blends a translucent colour onto its background first, since
 * luminance ignores alpha. PlaceholderColor and WarningLabel recompute their text colour each time
 * their palette changes.
 */
#include "controls/Contrast.h"

#include <QEvent>
#include <QLineEdit>
#include <cmath>

namespace {
double channel(double value)
{
    // Converts an sRGB component in 0–1 to linear light, as the luminance formula needs.
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}
} // namespace

namespace Contrast {
double ratio(const QColor& first, const QColor& second)
{
    const double a = luminance(first), b = luminance(second);
    // The argument order does not matter. Example: white (1) and black (0) give 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readable(const QColor& preferred, const QColor& background, double minimum)
{
    // Away from the background on the side the colour is on already; where that
    // side has not enough room (a light text on a middle blue), the other side.
    const auto moved = [&](bool lighten) {
        QColor color = preferred.toHsl();
        // One hundred steps of 0.01 cover the whole lightness range; once lightness is clamped at
        // 0 or 1, the remaining steps change nothing.
        for (int step = 0; step < 100 && ratio(color, background) < minimum; ++step) {
            const double lightness = color.lightnessF() + (lighten ? 0.01 : -0.01);
            color.setHslF(color.hslHueF(), color.hslSaturationF(), std::clamp(lightness, 0.0, 1.0));
        }
        return color.toRgb();
    };
    const bool lighter = luminance(preferred) > luminance(background);
    const QColor first = moved(lighter);
    if (ratio(first, background) >= minimum) {
        return first;
    }
    const QColor second = moved(!lighter);
    // When neither side reaches the minimum, the side with more contrast wins.
    return ratio(second, background) > ratio(first, background) ? second : first;
}

QColor flattened(const QColor& color, const QColor& background)
{
    const QColor top = color.toRgb(), bottom = background.toRgb();
    // The result is opaque. Example: black at alpha 0.5 on white gives each channel 0.5.
    const float alpha = top.alphaF();
    return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                            top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                            top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}
} // namespace Contrast

namespace {
// Follows the field's palette and sets only its placeholder colour.
class PlaceholderColor : public QObject {
public:
    // Parented to the field, so the filter is deleted along with the field.
    explicit PlaceholderColor(QLineEdit* field) : QObject(field), field_(field)
    {
        follow();
        field->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            follow();
        }
        // Returning false leaves the event to the field itself.
        return false;
    }

private:
    void follow()
    {
        const QColor base = field_->palette().color(QPalette::Base);
        const QColor shown = field_->palette().color(QPalette::PlaceholderText);
        // Flattened first because ratio reads only the RGB channels, not alpha.
        const QColor wanted = Contrast::readable(Contrast::flattened(shown, base), base);
        if (shown != wanted) {
            // Only this role is set, so the field's other colours still follow the desktop.
            QPalette colors;
            colors.setColor(QPalette::PlaceholderText, wanted);
            field_->setPalette(colors);
        }
    }

    QLineEdit* field_;
};
} // namespace

void Contrast::keepPlaceholderReadable(QLineEdit* field)
{
    new PlaceholderColor(field);
}

namespace {
const QColor warningRed(0xc0, 0x39, 0x2b);
}

WarningLabel::WarningLabel(QWidget* parent) : QLabel(parent)
{
    followBackground();
}

void WarningLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        followBackground();
    }
}

void WarningLabel::followBackground()
{
    const QColor wanted = Contrast::readable(warningRed, palette().color(QPalette::Window));
    if (palette().color(foregroundRole()) != wanted) {
        // Only the text's colour is set: the background still follows the window.
        QPalette colors;
        colors.setColor(foregroundRole(), wanted);
        setPalette(colors);
    }
}
