/*
 * Builds the pane that decides which copies are ignored: exact keywords, copies made in listed
 * applications, files above a size, and texts above a length. viewWillAppear loads every control
 * from tm, and while the pane shows, only the value labels change. viewDidDisappear writes
 * everything back in one pass. The two sliders rest on stops set by the tier values, and a stored
 * limit outside a slider's range is kept through showLimit and limitToStore unless the slider is
 * moved.
 */
#include "preferences/PreferencesKeywordsViewController.h"

#include "controls/Contrast.h"
#include "store/TaskManager.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QCheckBox* checkBox(const QString& text, const QString& name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// The field has no label of its own, so its title becomes the accessible name. The placeholder
// shows the comma-separated form that viewWillAppear fills in.
QLineEdit* tokenField(const QString& title, const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(title);
    field->setPlaceholderText(placeholder);
    Contrast::keepPlaceholderReadable(field);
    field->setClearButtonEnabled(true);
    return field;
}

QLabel* valueLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The label is made wide enough for "10000 characters", so its width does not change as the
    // slider moves and the text grows or shrinks.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("10000 characters"));
    return label;
}

// Clamps a stored limit into the slider's range. For example, with a range of 0 to 100, a value of
// 250 gives 100 and a value of -5 gives 0.
int nearestOnSlider(const QSlider* slider, qint64 value)
{
    return int(std::clamp<qint64>(value, slider->minimum(), slider->maximum()));
}

// A slider that rests only on its stops: first, first + step, ... last. Arrow
// keys and Page keys move one stop; a drag lands on the nearest one. A value set
// by the program (a stored limit) is shown as it is.
QSlider* stopSlider(int first, int step, int last, const QString& name, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setRange(first, last);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setTickInterval(step);
    slider->setTickPosition(QSlider::TicksBelow);
    // actionTriggered fires before a user's move takes effect, so the position is rounded to the
    // nearest stop here. For example, with first 0 and step 10, position 27 gives (27 + 5) / 10 =
    // 3, which is 30, and position 24 gives 2, which is 20. setValue from the program does not
    // trigger this signal, so a stored limit is not snapped.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [slider, first, step](int) {
        const int stops = (slider->sliderPosition() - first + step / 2) / step;
        slider->setSliderPosition(first + stops * step);
    });
    return slider;
}
} // namespace

PreferencesKeywordsViewController::PreferencesKeywordsViewController(TaskManager& taskManager, QWidget* parent)
    : PreferencesPane(parent), keywordsCheckButton(checkBox(tr("Ignore copies that are exactly one of these keywords:"),
                                                            "keywordsCheckButton", this)),
      keywordsTokenField(tokenField(tr("Keywords"), tr("Keywords, separated by commas"), "keywordsTokenField", this)),
      appsCheckButton(checkBox(tr("Ignore copies made in these applications:"), "appsCheckButton", this)),
      appsTokenField(
          tokenField(tr("Applications"), tr("Application names, separated by commas"), "appsTokenField", this)),
      appsUnknownLabel(new QLabel(tr("This desktop does not tell Quillo which application is in front, so "
                                     "this list keeps nothing out."),
                                  this)),
      sizeLabel(valueLabel("sizeLabel", this)),
      sizeSlider(stopSlider(Variables::shared().sizeLimitsTier1,
                            Variables::shared().sizeLimitsTier2 - Variables::shared().sizeLimitsTier1,
                            Variables::shared().sizeLimitsTier5, "sizeSlider", this)),
      wordLabel(valueLabel("wordLabel", this)),
      wordSlider(stopSlider(Variables::shared().wordLimitsTier1,
                            Variables::shared().wordLimitsTier2 - Variables::shared().wordLimitsTier1,
                            Variables::shared().wordLimitsTier5, "wordSlider", this)),
      tm(taskManager), g(Variables::shared())
{
    // valueChanged only relabels. While showLimit blocks signals, viewWillAppear calls these
    // updaters itself with the loaded value.
    connect(sizeSlider, &QSlider::valueChanged, this, &PreferencesKeywordsViewController::sizeUpdates);
    connect(wordSlider, &QSlider::valueChanged, this, &PreferencesKeywordsViewController::wordUpdates);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(keywordsCheckButton);
    layout->addWidget(keywordsTokenField);
    layout->addSpacing(8);
    layout->addWidget(appsCheckButton);
    layout->addWidget(appsTokenField);
    appsUnknownLabel->setObjectName("appsUnknownLabel");
    appsUnknownLabel->setWordWrap(true);
    // The note stays hidden until viewWillAppear finds that tm cannot tell which application is in
    // front.
    appsUnknownLabel->setVisible(false);
    layout->addWidget(appsUnknownLabel);
    layout->addSpacing(12);

    auto* limits = new QFormLayout;
    const auto addLimit = [&](const QString& text, QSlider* slider, QLabel* label) {
        auto* row = new QHBoxLayout;
        row->addWidget(slider, 1);
        row->addWidget(label);
        auto* title = new QLabel(text, this);
        // Making the slider the label's buddy lets the & mnemonic in each title move the focus to
        // that slider.
        title->setBuddy(slider);
        limits->addRow(title, row);
    };
    addLimit(tr("Largest &file to keep (0 MB: no files or images):"), sizeSlider, sizeLabel);
    addLimit(tr("Keep &texts shorter than:"), wordSlider, wordLabel);
    layout->addLayout(limits);
    layout->addStretch();
}

void PreferencesKeywordsViewController::viewWillAppear()
{
    keywordsCheckButton->setChecked(tm.settingIsOn(g.useKeywordsFilter));
    appsCheckButton->setChecked(tm.settingIsOn(g.useAppsFilter));
    // The lists are shown joined with commas, and tm.setKeywords and tm.setFilteredApps take that
    // same text back on leaving.
    keywordsTokenField->setText(tm.keywords.join(','));
    appsTokenField->setText(tm.filteredApps.join(','));
    appsUnknownLabel->setVisible(!tm.knowsFrontmostApplication());
    loadedSize_ = tm.integerValue(g.sizeLimits);
    showLimit(sizeSlider, loadedSize_);
    // The label names the loaded limit itself, not the clamped slider value, so a hand-set 250
    // still reads as 250.
    sizeUpdates(int(loadedSize_));
    loadedWord_ = tm.integerValue(g.wordLimits);
    showLimit(wordSlider, loadedWord_);
    wordUpdates(int(loadedWord_));
}

// A limit set beyond a slider's ends (by hand in the settings file) puts the
// slider at its nearest end; the label names the limit, and it is kept as long
// as the slider is not moved.
void PreferencesKeywordsViewController::showLimit(QSlider* slider, qint64 limit)
{
    // Blocking the signals keeps valueChanged from relabelling with the clamped value that the
    // slider now holds.
    const QSignalBlocker blocker(slider);
    slider->setValue(nearestOnSlider(slider, limit));
}

qint64 PreferencesKeywordsViewController::limitToStore(const QSlider* slider, qint64 loaded)
{
    // For example, with loaded 250 and a slider maximum of 100, the slider sits at 100. If it is
    // still at 100 on leaving, 250 is stored; if it was moved to 90, 90 is stored. A slider moved
    // away and then back to 100 also keeps 250.
    const bool untouched = slider->value() == nearestOnSlider(slider, loaded);
    return untouched ? loaded : slider->value();
}

void PreferencesKeywordsViewController::viewDidDisappear()
{
    // Every setting of this pane is written only here, when it disappears, and nothing is written
    // while it shows.
    tm.d.insert(g.useKeywordsFilter, qint64(keywordsCheckButton->isChecked() ? 1 : 0));
    tm.d.insert(g.useAppsFilter, qint64(appsCheckButton->isChecked() ? 1 : 0));
    tm.setKeywords(keywordsTokenField->text());
    tm.setFilteredApps(appsTokenField->text());
    tm.d.insert(g.sizeLimits, limitToStore(sizeSlider, loadedSize_));
    tm.d.insert(g.wordLimits, limitToStore(wordSlider, loadedWord_));
}

void PreferencesKeywordsViewController::sizeUpdates(int megabytes)
{
    sizeLabel->setText(sizeText(megabytes));
}

void PreferencesKeywordsViewController::wordUpdates(int characters)
{
    wordLabel->setText(wordText(characters));
}

QString PreferencesKeywordsViewController::sizeText(qint64 megabytes)
{
    return QString::number(megabytes) + " MB";
}

QString PreferencesKeywordsViewController::wordText(qint64 characters)
{
    // Only the word "characters" is translated. The number comes first, as in sizeText.
    return QString::number(characters) + " " + tr("characters");
}
