#pragma once

#include <QString>
#include <QStringList>

// Modal confirmation alerts. The first button answers the Return key; the answer
// is the index of the chosen button.
class Alerts {
public:
    virtual ~Alerts() = default;
    virtual int runModal(const QString& message, const QString& informative,
                         const QStringList& buttons) = 0;
};
