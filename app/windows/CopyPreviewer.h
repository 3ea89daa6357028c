#pragma once

#include "store/Copy.h"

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

    PreviewWindow* previewPanel;

private:
    void showTextPopover(const QString& text, const QRect& rect, QWidget* view);
    void showPreviewPanel();
    std::optional<QUrl> previewItem() const;
    void endPreviewPanelControl();

    TaskManager& tm;
    CopyRef chosenCopy;
    QPointer<QWidget> chosenPopover;
};
