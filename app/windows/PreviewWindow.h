#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

// A window of its own that shows an image or a text file at a glance. Escape or
// Space closes it, as does the window's close button.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Shows the file and brings the window up; answers false, showing nothing,
    // for a file that is neither a readable image nor a text.
    bool showFile(const QString& path);
    // From now on the window shows without taking the focus, and the window that
    // asked for the preview keeps the keyboard (and closes it).
    void showWithoutFocus();

    // Text files are shown up to this many bytes.
    static constexpr qint64 maxTextBytes = 4 * 1024 * 1024;

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool loadImage(const QString& path);
    bool loadText(const QString& path);
    // Places the window for the one at `owner` (its frame, on screen): over its
    // middle, or beside it when shown without the focus.
    void place(const QRect& owner);
    void fitImage();

    QStackedWidget* pages_;
    QLabel* image_;
    QPlainTextEdit* text_;
    QPixmap pixmap_;
};
