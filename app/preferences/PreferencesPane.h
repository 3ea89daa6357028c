#pragma once

#include <QWidget>

// A pane of the preferences window: it is told when it is shown and hidden by
// the window (choosing or leaving its tab, opening or closing the window), not
// when the desktop hides or shows the whole window by itself.
class PreferencesPane : public QWidget {
public:
    using QWidget::QWidget;

protected:
    virtual void paneShown() = 0;
    virtual void paneHidden() = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
