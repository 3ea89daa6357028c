#pragma once

#include "core/Copy.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QVariant>
#include <optional>

class PreviewWindow;
class QWidget;
class TaskManager;

// What a window does with a preview request for a copy: a web address opens in
// the browser, a text shows in a popover next to its row, an image or a text file
// in the preview window, any other file in the desktop's application for it.
//
// The keyboard stays with the widget that had it when the preview was asked for
// (the list), so that the list's keys go on working; there Space and Escape close
// the preview instead of reaching the list.
class CopyPreviewer : public QObject {
    Q_OBJECT
public:
    // The preview window belongs to `window`.
    CopyPreviewer(TaskManager& tm, QWidget* window);

    // The object of a preview notification: {"copy": copy, "rect": the row's
    // rectangle in `view`}, where the text popover shows.
    void previewCopy(const QVariant& object, QWidget* view);
    // Closes the text popover, after the current event.
    void closePreview();
    // Closes the popover and the preview window now; answers whether one was shown.
    bool closeShownPreview();

    PreviewWindow* previewPanel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepKeysWith(QWidget* view);
    void showTextPopover(const QString& text, const QRect& rect, QWidget* view);
    void showPreviewPanel();
    std::optional<QUrl> previewItem() const;
    void endPreviewPanelControl();

    TaskManager& tm;
    CopyRef chosenCopy;
    QPointer<QWidget> chosenPopover;
    QPointer<QWidget> keyOwner_;
};
