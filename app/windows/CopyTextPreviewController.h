#pragma once

#include <QFrame>
#include <QString>

class QPlainTextEdit;
class TaskManager;

// The popover that shows the whole text of a text copy next to its row, inside
// the presenter's view. It is transient: a press elsewhere closes it, and so does
// its presenter (on Escape or Space, when the list scrolls). It takes neither the
// keyboard nor a hold of the pointer: the keys still reach the list and the wheel
// still scrolls it, apart from the arrows and Page Up and Down, which scroll a
// text longer than the popover. A new one is made for every preview and deletes
// itself once closed.
class CopyTextPreviewController : public QFrame {
    Q_OBJECT
public:
    explicit CopyTextPreviewController(TaskManager& tm, QWidget* parent = nullptr);

    // Puts `text` into the view on the main queue, scrolled to its first line.
    void setText(const QString& text);
    // The size for a row `rowWidth` wide: 20 wider than the row, as tall as the
    // text needs at the row's width, or a third of its width when that is unknown.
    QSize popoverSize(int rowWidth) const;
    // Sizes the popover for the row at `rect` (in `view`'s coordinates) and shows it
    // in `view`, below the row where a few lines fit, else above it; it
    // covers neither the row nor what lies above the view's list (the search
    // field), and never reaches past the view.
    void showRelativeToRect(const QRect& rect, QWidget* view);

    TaskManager& tm;
    QPlainTextEdit* previewTextView;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Scrolls a text longer than the popover for the arrows and Page Up and
    // Down; answers whether it did.
    bool scrollText(int key);

    QString text_;
};
