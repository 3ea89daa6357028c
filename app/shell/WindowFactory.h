#pragma once

#include <QString>

class QWidget;
class TaskManager;

// Makes the program's window controllers from their identifiers
// ("CopyWindowController", "PreferencesWindowController", ...). Each call makes a new controller without a
// parent; the caller keeps it.
class WindowFactory {
public:
    explicit WindowFactory(TaskManager& tm) : tm(tm) {}

    // Null for an identifier that names no controller.
    QWidget* instantiateController(const QString& identifier) const;

private:
    TaskManager& tm;
};
