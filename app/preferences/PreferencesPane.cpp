/*
 * Forwards show and hide events to the pane's hooks, skipping spontaneous ones, which come from
 * the window system.
 */
#include "preferences/PreferencesPane.h"

#include <QHideEvent>
#include <QShowEvent>

void PreferencesPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        paneShown();
    }
}

void PreferencesPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        paneHidden();
    }
}
