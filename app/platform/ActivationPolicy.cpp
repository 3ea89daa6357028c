/*
 * Holds one process-wide policy; setPolicy emits policyChanged only on an actual change.
 */
#include "platform/ActivationPolicy.h"

ActivationPolicy& ActivationPolicy::shared()
{
    static ActivationPolicy instance;
    return instance;
}

void ActivationPolicy::setPolicy(Policy policy)
{
    if (policy_ == policy) {
        return;
    }
    policy_ = policy;
    emit policyChanged(policy);
}
