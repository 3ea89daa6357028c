/*
 * Turns a window identifier into a new controller by comparing it, in a fixed order, with the
 * identifiers held by the shared Variables. Each controller gets the task manager, or only its
 * workspace for the about windows, and an unmatched identifier gets null.
 */
#include "shell/WindowFactory.h"

#include "about/AboutWindowController.h"
#include "about/QZAboutManager.h"
#include "about/QZAboutWindowController.h"
#include "core/Variables.h"
#include "preferences/PreferencesWindowController.h"
#include "store/TaskManager.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyWindowController.h"
#include "windows/PasteHistoryWindowController.h"

QWidget* WindowFactory::instantiateController(const QString& identifier) const
{
    const Variables& g = Variables::shared();
    // The first match wins, so an identifier equal to two of these fields gets the earlier
    // controller.
    if (identifier == g.copies) {
        return new CopyWindowController(tm);
    }
    if (identifier == g.history) {
        return new PasteHistoryWindowController(tm);
    }
    if (identifier == g.preferences) {
        return new PreferencesWindowController(tm);
    }
    if (identifier == g.textPreview) {
        return new CopyTextPreviewController(tm);
    }
    if (identifier == g.qzAbouts) {
        // Besides the workspace, this controller takes the shared about manager.
        return new QZAboutWindowController(QZAboutManager::shared(), tm.workspace);
    }
    if (identifier == g.abouts) {
        return new AboutWindowController(tm.workspace);
    }
    return nullptr;
}
