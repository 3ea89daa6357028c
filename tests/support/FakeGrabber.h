/*
 * Stands in for the desktop's key grabber. Combinations in heldElsewhere answer Held, an unknown
 * key answers NoKey, and any other is appended to grabbed. press lets a test fire pressed for a
 * grabbed combination, and only while the grabber is not paused.
 */
#pragma once

#include "platform/HotKeyCenter.h"

#include <QList>

// The desktop's keys: what is grabbed, and what other programs hold.
class FakeGrabber : public KeyGrabber {
public:
    QList<QKeyCombination> grabbed;
    QList<QKeyCombination> heldElsewhere;

    Grab grab(const HotKey& hotKey) override
    {
        const QKeyCombination combination = hotKey.keyCombo;
        // Checked before the unknown key, so a held unknown key answers Held.
        if (heldElsewhere.contains(combination)) {
            return Grab::Held;
        }
        if (combination.key() == Qt::Key_unknown) {
            return Grab::NoKey;
        }
        grabbed.append(combination);
        return Grab::Grabbed;
    }
    // removeOne drops a single copy, so a combination grabbed twice stays grabbed after one
    // ungrab.
    void ungrab(const HotKey& hotKey) override { grabbed.removeOne(hotKey.keyCombo); }
    Grab probe(QKeyCombination combination) override
    {
        if (heldElsewhere.contains(combination)) {
            return Grab::Held;
        }
        return combination.key() == Qt::Key_unknown ? Grab::NoKey : Grab::Grabbed;
    }
    void press(QKeyCombination combination)
    {
        if (grabbed.contains(combination) && !isPaused()) {
            emit pressed(combination);
        }
    }
};
