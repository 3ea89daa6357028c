/*
 * Builds the window controller named by an identifier, comparing it with the identifiers in the
 * shared Variables; each controller is created new and given tm.
 */
#include "windows/WindowFactory.h"

#include "preferences/PreferencesWindowController.h"
#include "shell/Variables.h"
#include "windows/CopyTextPreviewController.h"
#include "windows/CopyWindowController.h"
#include "windows/PasteHistoryWindowController.h"

QWidget* WindowFactory::instantiateController(const QString& identifier) const
{
    const Variables& g = Variables::shared();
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
    // An identifier matching none of the four gives null, which the caller has to check.
    return nullptr;
}
