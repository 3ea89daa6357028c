// Torven's ready-made about window: a logo, name, version and copyright line, up
// to six link buttons the host configures, and a line with the newest of the
// recent updates from the library maker's site. The host gets it from
// `TVNCore::setupAboutWindowController` and shows it.
//
// The maker's site (base address ending in "/") comes from the build and can be
// overridden with the environment variable TORVEN_MAKER_URL.
#pragma once

#include "torven/TVNCore.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <array>
#include <optional>

class QLabel;
class QPushButton;
class TVNElidedLabel;

/// The content of the about window.
class TORVEN_EXPORT TVNAboutViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int actionCount = 6;
    /// The largest recent-updates list read, how long its transfer may take and
    /// how many redirects it follows.
    static constexpr qint64 maxListBytes = 1 << 20;
    static constexpr int listTimeoutMsecs = 30000;
    static constexpr int maxListRedirects = 5;

    explicit TVNAboutViewController(QWidget *parent = nullptr);

    /// Fills the view from the host's information (see the keys in
    /// TVNCore::setupAboutWindowController); a missing key leaves its element as
    /// it is. Button i shows only with both "ActionTitle<i>" and "ActionValue<i>".
    void setupWithInfo(const std::optional<QVariantMap> &info);

    /// Button i (1 to 6) opens actionValues[i - 1].
    void action(int i);
    void recentUpdatesAction();
    /// Opens the address with the desktop's default handler.
    void urlActionWithValue(const QString &value);

    /// The maker's site, ending in "/".
    static QString makerBaseURL();

    QLabel *appLogoImageView;
    QLabel *appNameTextField;
    QLabel *appVersionTextField;
    QLabel *appCopyrightTextField;
    std::array<QPushButton *, actionCount> actionButtons{};
    QPushButton *recentUpdatesButton;
    /// The newest update's title, in at most two lines.
    TVNElidedLabel *recentUpdateTextField1;

    /// The host's language title; "English" selects the English texts.
    QString language;
    std::array<QString, actionCount> actionValues;
    QString actionRecentUpdates;

signals:
    /// The recent-updates list was read and the newest update shown.
    void recentUpdatesShown();
    /// The transfer of the recent-updates list ended, whatever came of it.
    void recentUpdatesFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void viewDidAppear();
    void showNewestUpdate(const QByteArray &list);

    QNetworkAccessManager network_;
};

/// The about window; its content is a TVNAboutViewController.
class TORVEN_EXPORT TVNAboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit TVNAboutWindow(QWidget *parent = nullptr);
    TVNAboutViewController *contentViewController() const { return content_; }

private:
    TVNAboutViewController *content_;
};
