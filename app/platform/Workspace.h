#pragma once

#include "base/FrontmostApplication.h"

#include <QIcon>
#include <QString>
#include <QUrl>
#include <optional>

// The desktop around the program: which application is in front, opening
// addresses, and file icons.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<FrontmostApplication> frontmostApplication() const = 0;
    // Whether this desktop tells which application is in front at all; where it
    // does not, frontmostApplication() never names one.
    virtual bool knowsFrontmostApplication() const = 0;
    // The desktop's default application for the address.
    virtual bool openURL(const QUrl& url);
    // The icon theme's icon for the file's type, or the style's file icon.
    virtual QIcon iconForFile(const QString& path) const;

    // A desktop-file id as windows name it, without its ".desktop" suffix.
    static QString withoutDesktopSuffix(QString id);
};
