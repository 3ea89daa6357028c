#pragma once

#include "platform/Alerts.h"

// Confirmation alerts as modal message boxes. The buttons stand in the given
// order; the first is the default button and answers Return and Escape.
class MessageBoxAlerts : public Alerts {
public:
    int runModal(const QString& message, const QString& informative, const QStringList& buttons) override;
};
