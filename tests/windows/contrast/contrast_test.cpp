#include "support/DarkPalette.h"
#include "support/FakeModel.h"

#include "controls/Contrast.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/ShortcutRecorder.h"
#include "windows/CopyTableView.h"
#include "windows/CopyViewController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <optional>
#include <torven/TVNCore.h>

namespace {
// In `area` of a picture of the screen: the colour that most of it has is what
// the text there is drawn on, and the pixel that stands out most from it is the
// text's own colour (the inside of a stroke). With `colouredOnly`, only pixels
// of a clear hue count as text: a red or blue text among grey ones, on a
// grey background.
std::optional<double> textContrast(const QImage& image, const QRect& area, bool colouredOnly = false)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    if (counts.isEmpty()) {
        return std::nullopt;
    }
    const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(), [](auto a, auto b) {
                                return a.second < b.second;
                            })->first;
    if (colouredOnly && QColor(background).hsvSaturation() >= 100) {
        return std::nullopt; // on a coloured fill every pixel has a hue
    }
    std::optional<double> most;
    int coloured = 0;
    for (auto [pixel, count] : counts.asKeyValueRange()) {
        if (colouredOnly && QColor(pixel).hsvSaturation() < 100) {
            continue;
        }
        coloured += count;
        most = std::max(most.value_or(1.0), Contrast::ratio(QColor(pixel), QColor(background)));
    }
    return coloured >= 4 ? most : std::nullopt;
}

CopyRef textCopy(const QString& text, qint64 created)
{
    return std::make_shared<Copy>(Copy{text, created, "", TVNCore::md5FromString(text), ""});
}

bool hasSymbols(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x2190; });
}
} // namespace

// Every text reaches 4.5:1 against what it is drawn on, in a light and a dark
// palette, measured on what the widgets paint.
class ContrastTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DarkPalette> dark;

    // "light", "dark", or "dark window": only the window and its text dark, the
    // controls light, as some desktops leave them.
    void usePalette(const QString& name)
    {
        dark.reset();
        if (name != "light") {
            dark = std::make_unique<DarkPalette>();
        }
        if (name == "dark window") {
            QPalette colors = dark->original;
            colors.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
            colors.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
            QApplication::setPalette(colors);
        }
    }

    static void verifyReads(const QImage& image, const QRect& area, const QString& what)
    {
        const std::optional<double> all = textContrast(image, area);
        QVERIFY2(all, qPrintable(what + ": no text drawn"));
        QVERIFY2(*all >= Contrast::minimumForText, qPrintable(what + QString(": %1:1").arg(*all, 0, 'f', 2)));
        if (const std::optional<double> coloured = textContrast(image, area, true)) {
            QVERIFY2(*coloured >= Contrast::minimumForText,
                     qPrintable(what + QString(" (its coloured part): %1:1").arg(*coloured, 0, 'f', 2)));
        }
    }

private slots:
    void cleanup() { dark.reset(); }

    void readableKeepsTheColoursSide_data()
    {
        QTest::addColumn<QColor>("preferred");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("lighter");
        QTest::newRow("faint white on a middle blue") << QColor(0xd3, 0xe4, 0xf5) << QColor(0x23, 0x78, 0xcc) << true;
        QTest::newRow("blue link on a dark window") << QColor(0x00, 0x00, 0xff) << QColor(0x35, 0x35, 0x35) << true;
        QTest::newRow("grey on white") << QColor(0x80, 0x80, 0x80) << QColor(Qt::white) << false;
        QTest::newRow("white on yellow: only darker reads") << QColor(Qt::white) << QColor(Qt::yellow) << false;
    }
    // A colour made readable stays on its side of the background where it can:
    // a light text on a selection does not turn black.
    void readableKeepsTheColoursSide()
    {
        QFETCH(QColor, preferred);
        QFETCH(QColor, background);
        QFETCH(bool, lighter);
        const QColor made = Contrast::readable(preferred, background);
        QVERIFY(Contrast::ratio(made, background) >= Contrast::minimumForText);
        QCOMPARE(made.lightnessF() > background.lightnessF(), lighter);
    }

    void listRowsRead_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("keys");
        for (const char* palette : {"light", "dark"}) {
            for (const char* keys : {"list", "field"}) {
                QTest::addRow("%s, keys in the %s", palette, keys) << palette << keys;
            }
        }
    }

    // The content line and the line of size and date, of the highlighted row
    // (filled, or outlined while the keys go to the field) and of a plain one.
    void listRowsRead()
    {
        QFETCH(QString, palette);
        QFETCH(QString, keys);
        usePalette(palette);
        FakeModel model;
        model.tm.launch();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        model.tm.history().load({textCopy("The newest copy", now - 120), textCopy("An older copy", now - 7200)});
        CopyViewController list(model.tm);
        list.resize(520, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowActive(&list));
        model.center.post(model.g.reloadCopyTable);
        QVERIFY(model.tm.waitUntilIdle(10000));
        CopyTableView* table = list.copyTableView;
        table->setCurrentIndex(table->model()->index(0, 0));
        (keys == "list" ? static_cast<QWidget*>(table) : list.copyTokenField)->setFocus();
        QTRY_VERIFY((keys == "list" ? static_cast<QWidget*>(table) : list.copyTokenField)->hasFocus());
        // The search field's placeholder, inside the field's frame.
        const QImage field = list.copyTokenField->grab().toImage();
        verifyReads(field, field.rect().adjusted(4, 4, -4, -4), "the search field's placeholder");
        const QImage image = table->viewport()->grab().toImage();
        for (int row = 0; row < 2; ++row) {
            const QRect rect = table->visualRect(table->model()->index(row, 0));
            // The texts start after the thumbnail's place and end before the margin.
            const QRect texts = rect.adjusted(60, 4, -16, -4);
            const int middle = texts.top() + texts.height() / 2;
            verifyReads(image, QRect(texts.left(), texts.top(), texts.width(), middle - texts.top()),
                        QString("row %1's content").arg(row));
            verifyReads(image, QRect(texts.left(), middle, texts.width(), texts.bottom() - middle),
                        QString("row %1's size and date").arg(row));
        }
    }

    void preferencesRead_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("dark window") << "dark window";
    }

    // Each pane's labels and buttons, the shortcut warnings shown.
    void preferencesRead()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        FakeModel model;
        model.tm.launch(); // the Archive pane reads the months from the store
        PreferencesWindowController window(model.tm);
        window.resize(720, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const char* name : {"showWindowStatus", "pasteHistoryStatus"}) {
            auto* status = window.findChild<QLabel*>(name);
            QVERIFY(status);
            status->setText("The key is taken by another program: the shortcut before it is kept.");
            status->show();
        }
        PreferencesViewController* tabs = window.viewController();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            const QImage image = window.grab().toImage();
            for (QWidget* widget : tabs->currentWidget()->findChildren<QWidget*>()) {
                QString text;
                if (auto* label = qobject_cast<QLabel*>(widget)) {
                    text = label->text();
                } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                    text = button->text();
                }
                // A control that is off says so by being faint.
                if (text.isEmpty() || hasSymbols(text) || !widget->isVisibleTo(&window) || !widget->isEnabled()) {
                    continue;
                }
                const QRect area(widget->mapTo(&window, QPoint()), widget->size());
                verifyReads(image, area, tabs->tabText(tab) + ": " + text);
            }
        }
    }

    // The shortcut fields take the desktop's colours, as the other fields do.
    void shortcutFieldsFollowTheDesktop()
    {
        usePalette("dark");
        FakeModel model;
        model.tm.launch(); // the Archive pane reads the months from the store
        PreferencesWindowController window(model.tm);
        const auto recorders = window.findChildren<ShortcutRecorder*>();
        QCOMPARE(recorders.size(), 3); // the main window, the paste history and pausing capture
        for (ShortcutRecorder* recorder : recorders) {
            QCOMPARE(recorder->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
            QCOMPARE(recorder->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
        }
    }
};

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"
