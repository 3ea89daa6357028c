#pragma once

#include "support/FakePlatform.h"
#include "support/TestHome.h"

#include "base/NotificationCenter.h"
#include "store/TaskManager.h"

// A model over the in-memory desktop, in private folders, with its own
// notification centre. It waits for its queues before it goes.
struct FakeModel {
    FakeModel() = default;
    FakeModel(const FakeModel&) = delete;
    FakeModel& operator=(const FakeModel&) = delete;
    ~FakeModel() { tm.waitUntilIdle(10000); }

    TestHome home;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeNotifier notifier;
    FakeAlerts alerts;
    FakeClipboardKeeper keeper;
    NotificationCenter center;
    TaskManager tm{{&pasteboard, &workspace, &notifier, &alerts, nullptr, &keeper}, center};
    const Variables& g = Variables::shared();
};
