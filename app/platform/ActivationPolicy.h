#pragma once

#include <QObject>

// Whether the program shows in the taskbar with its main window (regular) or lives
// in the tray only (accessory: its windows skip the taskbar).
class ActivationPolicy : public QObject {
    Q_OBJECT
public:
    enum class Policy { Regular, Accessory };

    static ActivationPolicy& shared();

    Policy policy() const { return policy_; }
    void setPolicy(Policy policy);

signals:
    void policyChanged(ActivationPolicy::Policy policy);

private:
    Policy policy_ = Policy::Regular;
};
