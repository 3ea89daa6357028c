#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <optional>

struct FrontmostApplication {
    QString bundleIdentifier; // desktop-file id or WM_CLASS class; may be empty
    QString localizedName;    // WM_CLASS class; may be empty
};

// The desktop around the program: which application is in front, opening
// addresses, and file icons.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<FrontmostApplication> frontmostApplication() const = 0;
    virtual bool openURL(const QUrl& url) = 0;
    virtual QIcon iconForFile(const QString& path) const = 0;
};
