// The about window of Torven and its factory.
#include "torven/TVNAboutViewController.h"

#include "TVNLog.h"
#include "torven/TVNElidedLabel.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

using torven::detail::currentExceptionText;
using torven::detail::logError;

namespace {

// Hidden elements keep their place, as a fully transparent view does.
void setShown(QWidget *widget, bool shown)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    widget->setVisible(shown);
}

// The time of an update's "created": a number as it is, a time stamp as seconds
// since 1970; nothing for anything else.
std::optional<double> createdTime(const QJsonValue &created)
{
    if (created.isDouble())
        return created.toDouble();
    if (!created.isString())
        return std::nullopt;
    const QString text = created.toString();
    const QDateTime stamp = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (stamp.isValid())
        return double(stamp.toMSecsSinceEpoch()) / 1000.0;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber ? std::optional(number) : std::nullopt;
}

} // namespace

// The elided label shows at most two lines. The widgets are created without a parent; adding them
// to the layout below makes this widget their parent and owner.
TVNAboutViewController::TVNAboutViewController(QWidget *parent)
    : QWidget(parent), appLogoImageView(new QLabel), appNameTextField(new QLabel), appVersionTextField(new QLabel),
      appCopyrightTextField(new QLabel), recentUpdatesButton(new QPushButton(tr("Recent Updates"))),
      recentUpdateTextField1(new TVNElidedLabel(2))
{
    appLogoImageView->setAlignment(Qt::AlignCenter);
    appLogoImageView->setMinimumHeight(96);
    QFont nameFont = appNameTextField->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
    appNameTextField->setFont(nameFont);
    // The cast gives the braced list a single element type, which a range-for over an initializer
    // list requires.
    for (QLabel *field : {appNameTextField, appVersionTextField, appCopyrightTextField,
                          static_cast<QLabel *>(recentUpdateTextField1)}) {
        field->setAlignment(Qt::AlignCenter);
        field->setTextFormat(Qt::PlainText);
        field->setWordWrap(true);
    }

    auto *buttons = new QGridLayout;
    // Buttons fill a two-column grid: button i goes to row i / 2, column i % 2, so i = 3 lands in
    // row 1, column 1. The lambda passes the 1-based number that action() expects.
    for (int i = 0; i < actionCount; ++i) {
        actionButtons[i] = new QPushButton;
        actionButtons[i]->setObjectName(QStringLiteral("actionButton%1").arg(i + 1));
        connect(actionButtons[i], &QPushButton::clicked, this, [this, i] { action(i + 1); });
        buttons->addWidget(actionButtons[i], i / 2, i % 2);
    }
    connect(recentUpdatesButton, &QPushButton::clicked, this, &TVNAboutViewController::recentUpdatesAction);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(appLogoImageView);
    layout->addWidget(appNameTextField);
    layout->addWidget(appVersionTextField);
    layout->addWidget(appCopyrightTextField);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    layout->addSpacing(12);
    layout->addWidget(recentUpdatesButton, 0, Qt::AlignHCenter);
    layout->addWidget(recentUpdateTextField1);

    // Nothing configured shows until the host's information says so.
    for (QPushButton *button : actionButtons) {
        // A button becomes visible and enabled only when setupWithInfo finds both its title and
        // value keys.
        setShown(button, false);
        button->setEnabled(false);
    }
    setShown(recentUpdatesButton, false);
    setShown(recentUpdateTextField1, false);
}

// A missing map leaves the controller exactly as constructed. Each key only overrides when
// present, so absent keys keep earlier text. An exception is logged and stops the remaining steps,
// leaving whatever was already applied.
void TVNAboutViewController::setupWithInfo(const std::optional<QVariantMap> &info)
{
    if (!info)
        return;
    try {
        auto text = [&info](const QString &key) { return info->value(key).toString(); };
        // The language is only replaced when the key is present; showNewestUpdate checks it
        // against "English".
        if (info->contains("LanguageTitle"))
            language = text("LanguageTitle");
        if (info->contains("AppLogoImageData")) {
            QPixmap logo;
            // If the data cannot be decoded the pixmap stays null, which removes any picture the
            // label showed.
            logo.loadFromData(info->value("AppLogoImageData").toByteArray());
            appLogoImageView->setPixmap(logo);
        }
        const std::pair<const char *, QLabel *> fields[] = {{"AppName", appNameTextField},
                                                            {"AppVersion", appVersionTextField},
                                                            {"AppCopyright", appCopyrightTextField}};
        for (const auto &[key, field] : fields) {
            if (info->contains(key))
                field->setText(text(key));
        }
        for (int i = 0; i < actionCount; ++i) {
            const QString title = QStringLiteral("ActionTitle%1").arg(i + 1);
            const QString value = QStringLiteral("ActionValue%1").arg(i + 1);
            // Both keys are required: an ActionTitle2 without ActionValue2 leaves button 2 hidden
            // and disabled.
            if (!info->contains(title) || !info->contains(value))
                continue;
            setShown(actionButtons[i], true);
            actionButtons[i]->setEnabled(true);
            actionButtons[i]->setText(text(title));
            actionValues[i] = text(value);
        }
    } catch (...) {
        logError(QStringLiteral("failed to setup, %1").arg(currentExceptionText()));
    }
}

void TVNAboutViewController::action(int i)
{
    // Numbers are 1-based; anything outside 1 to actionCount is ignored.
    if (i >= 1 && i <= actionCount)
        urlActionWithValue(actionValues[i - 1]);
}

void TVNAboutViewController::recentUpdatesAction()
{
    // The value stays empty until showNewestUpdate sets it, and an empty value opens nothing.
    urlActionWithValue(actionRecentUpdates);
}

void TVNAboutViewController::urlActionWithValue(const QString &value)
{
    // Strict parsing rejects malformed text; empty or invalid values return silently, while only a
    // failure of the desktop to open a valid URL is logged.
    const QUrl url(value, QUrl::StrictMode);
    if (value.isEmpty() || !url.isValid())
        return;
    if (!QDesktopServices::openUrl(url))
        logError(
            QStringLiteral("failed to open url: %1, error: %2").arg(value, QStringLiteral("no handler opened it")));
}

QString TVNAboutViewController::makerBaseURL()
{
    QString base = qEnvironmentVariable("TORVEN_MAKER_URL");
    // The environment variable overrides the build-time base. A trailing slash is added so that
    // the appended "recent-updates" paths become new segments instead of being glued onto the last
    // one.
    if (base.isEmpty())
        base = QStringLiteral(TORVEN_MAKER_URL);
    if (!base.endsWith('/'))
        base += '/';
    return base;
}

void TVNAboutViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; only shows requested by the program start a fetch.
    if (!event->spontaneous())
        viewDidAppear();
}

void TVNAboutViewController::viewDidAppear()
{
    QNetworkRequest request(QUrl(makerBaseURL() + "recent-updates/list.json"));
    // The cache is bypassed. The transfer timeout ends a stalled transfer, while the single-shot
    // abort caps the whole request; tied to the reply, the timer is dropped if the reply is
    // deleted first.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(listTimeoutMsecs);
    request.setMaximumRedirectsAllowed(maxListRedirects);
    QNetworkReply *reply = network_.get(request);
    // Qt reads from the network only while this small buffer has room: a list
    // larger than allowed is refused before much of it is held.
    reply->setReadBufferSize(64 * 1024);
    QTimer::singleShot(listTimeoutMsecs, reply, &QNetworkReply::abort);
    // Shared so that the read handlers and the finished handler fill and read one buffer that
    // lives as long as those connections.
    auto list = std::make_shared<QByteArray>();
    // Reading at most one byte past the limit makes an oversized list detectable: with a limit of
    // 100, reading stops at 101 bytes and the abort follows. A declared Content-Length above the
    // limit aborts as soon as the headers arrive via metaDataChanged.
    auto readAvailable = [reply, list] {
        *list += reply->read(maxListBytes + 1 - list->size());
        if (list->size() > maxListBytes
            || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxListBytes)
            reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, readAvailable);
    connect(reply, &QNetworkReply::readyRead, reply, readAvailable);
    // Bytes still buffered are read before parsing. An aborted or failed reply shows nothing, but
    // recentUpdatesFinished is emitted in every case.
    connect(reply, &QNetworkReply::finished, this, [this, reply, list] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            *list += reply->read(maxListBytes + 1 - list->size());
            showNewestUpdate(*list);
        }
        emit recentUpdatesFinished();
    });
}

void TVNAboutViewController::showNewestUpdate(const QByteArray &list)
{
    // A buffer holding the one extra byte marks a list over the limit, which is discarded whole.
    if (list.size() > maxListBytes)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(list);
    if (!document.isObject())
        return;
    const QJsonValue updates = document.object().value("updates");
    if (!updates.isArray() || updates.toArray().isEmpty())
        return;
    QList<QJsonObject> entries;
    for (const QJsonValue &entry : updates.toArray()) {
        // A single entry that is not an object rejects the whole list.
        if (!entry.isObject())
            return;
        entries.append(entry.toObject());
    }
    // Newest first; updates without a time go last.
    std::stable_sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const auto ta = createdTime(a.value("created")), tb = createdTime(b.value("created"));
        // a precedes b only when a has a time and b has none or an earlier one; untimed entries
        // compare equal, so stable_sort keeps their order. Times 5, none, 9 sort as 9, 5, none.
        return ta && (!tb || *ta > *tb);
    });
    // The list cannot be empty here, because an empty array returned earlier.
    const QJsonObject newest = entries.first();
    setShown(recentUpdatesButton, true);
    setShown(recentUpdateTextField1, true);
    actionRecentUpdates = makerBaseURL() + "recent-updates";
    // Any language other than exactly "English", including one never set, shows "title_cn" and the
    // Chinese button label; a missing title shows as empty text.
    if (language == QLatin1String("English")) {
        recentUpdateTextField1->setText(newest.value("title").toString());
    } else {
        recentUpdateTextField1->setText(newest.value("title_cn").toString());
        recentUpdatesButton->setText(QStringLiteral("最近更新"));
    }
    emit recentUpdatesShown();
}

TVNAboutWindow::TVNAboutWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), content_(new TVNAboutViewController(this))
{
    setObjectName(QStringLiteral("TVNAboutWindowController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
}

// The window has no parent, so the caller owns it. It is returned even when setup threw after
// construction; it is null only if construction itself threw.
TVNAboutWindow *TVNCore::setupAboutWindowController(const std::optional<QVariantMap> &info)
{
    TVNAboutWindow *window = nullptr;
    try {
        window = new TVNAboutWindow;
        if (info && info->contains("WindowTitle"))
            window->setWindowTitle(info->value("WindowTitle").toString());
        window->contentViewController()->setupWithInfo(info);
    } catch (...) {
        logError(QStringLiteral("failed to load about window controller: %1").arg(currentExceptionText()));
    }
    return window;
}
