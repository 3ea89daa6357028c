/*
 * Asks the user, through the given alerts, to confirm a reset, and answers true only when "Reset"
 * is picked; the strings are looked up under the "ResetQuestions" translation context.
 */
#include "controls/ResetQuestions.h"

#include "platform/Alerts.h"

#include <QCoreApplication>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("ResetQuestions", text);
}

bool confirmReset(Alerts* alerts, const QString& message, const QString& informative)
{
    // "Reset" is index 1 in the button list, so any other answer gives false, and a null alerts
    // object gives false without asking.
    return alerts && alerts->runModal(message, informative, {tr("Cancel"), tr("Reset")}) == 1;
}
} // namespace

namespace ResetQuestions {
bool confirmClipboardReset(Alerts* alerts)
{
    return confirmReset(alerts, tr("Are you sure to reset system clipboard?"),
                        tr("After reset, current clipboard content will be erased and can not be restored."));
}

bool confirmDatabaseReset(Alerts* alerts)
{
    return confirmReset(alerts, tr("Are you sure to reset database?"),
                        tr("After reset, all copies on this device will be erased. If cloud sync is turned on, online "
                           "copies will be erased too."));
}
} // namespace ResetQuestions
