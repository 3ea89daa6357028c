#pragma once

#include <QColor>
#include <QLabel>

class QLineEdit;

// Contrast between a text colour and its background, as WCAG 2 measures it:
// from 1 (the same luminance) to 21 (black on white). Body text wants 4.5.
namespace Contrast {
constexpr double minimumForText = 4.5;

double ratio(const QColor& first, const QColor& second);
// The preferred colour when it reaches the minimum against the background,
// else the same hue made lighter (where it is lighter than the background) or
// darker until it does, or the other way where that way cannot reach it.
QColor readable(const QColor& preferred, const QColor& background, double minimum = minimumForText);
// The opaque colour that a translucent one gives when painted on the background.
QColor flattened(const QColor& color, const QColor& background);
// Keeps the field's placeholder text readable on the field, also when the
// desktop turns from a light look to a dark one.
void keepPlaceholderReadable(QLineEdit* field);
} // namespace Contrast

// A label whose text keeps a colour of warning (a red) readable on the
// background it is shown on, also when the desktop turns from a light look to
// a dark one.
class WarningLabel : public QLabel {
    Q_OBJECT
public:
    explicit WarningLabel(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void followBackground();
};
