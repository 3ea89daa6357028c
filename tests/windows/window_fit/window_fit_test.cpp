/*
 * Checks that each window of the program, once shown, lies within the screen's available area and
 * shows its labels and buttons whole. Each slot builds one window, using a FakeModel, an about
 * manager or a preview of a temporary file, shows it and passes it to verifyFits. verifyFits waits
 * for the window to be exposed, compares the frame with the screen, then walks the visible,
 * non-empty labels and buttons that are not inside a scroll area. The restored-geometry cases
 * first write a saved geometry, and the window is still expected to fit. The preferences and about
 * windows are checked again after each switch of pane.
 */
#include "support/FakeModel.h"
#include "support/NewsFeed.h"

#include "about/AboutWindowController.h"
#include "about/QZAboutData.h"
#include "about/QZAboutManager.h"
#include "about/QZAboutWindowController.h"
#include "preferences/PreferencesViewController.h"
#include "preferences/PreferencesWindowController.h"
#include "windows/CopyWindowController.h"
#include "windows/PasteHistoryWindowController.h"
#include "windows/PreviewWindow.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QtTest>
#include <torven/TVNElidedLabel.h>

// Every window of the program on a screen of 1600×1000 pixels, at the scale
// that QT_SCALE_FACTOR sets: the window, its frame included, lies on the screen,
// and none of its texts is cut.
class WindowFitTest : public QObject {
    Q_OBJECT

private:
    // Builds "objectName (ClassName)" for failure messages; a widget without an object name gives
    // just " (QLabel)".
    static QString where(const QWidget& widget)
    {
        return widget.objectName() + " (" + widget.metaObject()->className() + ")";
    }

    // Walks parents from the widget up to, but not including, the window; content inside a scroll
    // area may lie outside the visible part when scrolled, so callers skip such widgets.
    static bool insideScrollArea(const QWidget& widget, const QWidget& window)
    {
        for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget()) {
            if (qobject_cast<const QAbstractScrollArea*>(up)) {
                return true;
            }
        }
        return false;
    }

    // The window is on the screen and shows its texts whole.
    static void verifyFits(QWidget& window)
    {
        // The frame geometry, decorations included, is only dependable once the window is exposed,
        // so the geometry checks come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // availableGeometry leaves out panels and taskbars, so a window that lies under them
        // counts as off the screen.
        const QRect area = window.screen()->availableGeometry();
        QVERIFY2(area.contains(window.frameGeometry()),
                 qPrintable(QString("%1 at %2,%3 %4×%5 is not within %6×%7 at scale %8")
                                .arg(where(window))
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())
                                .arg(area.width())
                                .arg(area.height())
                                .arg(qgetenv("QT_SCALE_FACTOR"))));
        // Hidden labels, empty labels, TVNElidedLabel instances and labels inside a scroll area
        // are not checked.
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&window) || label->text().isEmpty() || qobject_cast<TVNElidedLabel*>(label)
                || insideScrollArea(*label, window)) {
                continue;
            }
            // mapTo with the origin gives the label's top-left corner in window coordinates, so a
            // label nested in layouts is compared directly with window.rect().
            const QRect inWindow(label->mapTo(&window, QPoint()), label->size());
            QVERIFY2(window.rect().contains(inWindow), qPrintable(label->text() + " lies outside the window"));
            // For a wrapping label only the height matters: a label 200 wide whose text takes
            // three lines of 16 pixels needs 48 in height, and a width of 0 always passes. Other
            // labels must be at least their minimumSizeHint.
            const QSize needed =
                label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint();
            QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
                     qPrintable(QString("%1 needs %2×%3, has %4×%5")
                                    .arg(label->text())
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(label->width())
                                    .arg(label->height())));
        }
        // Buttons are only checked for lying inside the window, not for the size of their text.
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&window) || button->text().isEmpty() || insideScrollArea(*button, window)) {
                continue;
            }
            const QRect inWindow(button->mapTo(&window, QPoint()), button->size());
            QVERIFY2(window.rect().contains(inWindow), qPrintable(button->text() + " lies outside the window"));
        }
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The byte count returned by write must equal the buffer size, so a short write fails the
        // test.
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void mainWindowFits()
    {
        FakeModel model;
        CopyWindowController window(model.tm);
        window.show();
        verifyFits(window);
    }

    void restoredMainWindowFits_data()
    {
        QTest::addColumn<QRect>("saved");
        // The first saved rectangle is larger than the 1600×1000 screen; the second ends at
        // 2100,1300, beyond its right and bottom edges.
        QTest::newRow("larger than the screen") << QRect(0, 0, 2400, 1600);
        QTest::newRow("partly off the screen") << QRect(1400, 800, 700, 500);
    }

    void restoredMainWindowFits()
    {
        QFETCH(QRect, saved);
        FakeModel model;
        {
            // The geometry a window of that size and place saves.
            QMainWindow earlier;
            // saveGeometry records this window's geometry in the same form that a main window
            // saves.
            earlier.setGeometry(saved);
            // The QSettings temporary is destroyed at the end of this statement, and the block
            // closes before the controller is built, so the value is written to the ini file
            // first.
            QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/"
                          + QGuiApplication::desktopFileName() + "/windows.ini",
                      QSettings::IniFormat)
                .setValue("CopyWindowController/geometry", earlier.saveGeometry());
        }
        CopyWindowController window(model.tm);
        window.show();
        verifyFits(window);
    }

    void pasteHistoryFits()
    {
        FakeModel model;
        PasteHistoryWindowController window(model.tm);
        window.showWindow();
        verifyFits(window);
    }

    void preferencesFitWithEveryPane()
    {
        FakeModel model;
        model.tm.launch(); // the Archive pane reads the months from the store
        PreferencesWindowController window(model.tm);
        window.show();
        // processEvents lets the newly selected pane lay itself out before it is measured.
        for (int tab = 0; tab < window.viewController()->count(); ++tab) {
            window.viewController()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            verifyFits(window);
        }
    }

    void aboutWindowFitsWithItsNews()
    {
        TestHome home;
        QZAboutManager manager;
        manager.setup("Snapso", QImage(), "Clipboard in the Cloud", "2.0", "100",
                      "Copyright © 2026 The Quillo developers. All rights reserved.", "https://maker.example/notes",
                      "mailto:help@maker.example", "https://maker.example");
        const QJsonObject feed =
            newsFeed({newsItem("1", "News", "What is new", "https://maker.example/news", "2020-05-01T10:00:00+0800")});
        // One news item is decoded and cached, so the news pane has content to lay out when it is
        // shown.
        manager.cacheItems(*QZAboutData::decode(QJsonDocument(feed).toJson(), nullptr));
        QZAboutWindowController window(manager, nullptr);
        window.show();
        verifyFits(window);
        window.contentViewController()->qzAction(); // to the news
        QCoreApplication::processEvents();
        verifyFits(window);
    }

    void versionAndLinksFit()
    {
        AboutWindowController window(nullptr);
        window.show();
        verifyFits(window);
    }

    void previewsFit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << "text";
        QTest::newRow("image") << "image";
    }

    void previewsFit()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(kind == "text" ? "notes.txt" : "picture.png");
        if (kind == "text") {
            // 200 lines of text, and below a 3000×2000 image, are both larger than the screen, so
            // the preview window has to fit the content onto the screen.
            writeFile(path, QByteArray("A line of the notes.\n").repeated(200));
        } else {
            QImage picture(3000, 2000, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(path));
        }
        PreviewWindow window;
        QVERIFY(window.showFile(path));
        verifyFits(window);
    }
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
