#pragma once

#include <QString>
#include <QStringList>

// Modal confirmation alerts. The first button is the safe answer ("Cancel" where
// the alert asks before doing something): Return and Escape both choose it. The
// answer is the index of the chosen button.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual int runModal(const QString& message, const QString& informative, const QStringList& buttons) = 0;
};
