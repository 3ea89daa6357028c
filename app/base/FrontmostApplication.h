#pragma once

#include <QString>

// The application in front of the others on the desktop.
struct FrontmostApplication {
    QString bundleIdentifier; // desktop-file id, WM_CLASS class or Wayland app id; may be empty
    QString localizedName;    // WM_CLASS class or Wayland app id; may be empty
};
