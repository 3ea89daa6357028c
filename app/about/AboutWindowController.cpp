/*
 * Builds the small about window: a top-level widget that holds one content widget with the logo,
 * two text labels and a two-column grid of link buttons. The content fills its labels on each show
 * event, not at construction. Each button calls a go method, which passes an address from
 * MakerAddresses to open. open hands the address to the Workspace only if it parses. The outer
 * window fixes its size to the content's and closes on Escape.
 */
#include "about/AboutWindowController.h"

#include "about/AboutImages.h"
#include "controls/AccessibleWindow.h"
#include "core/MakerAddresses.h"
#include "platform/Workspace.h"
#include "store/TaskManager.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <torven/TVNCore.h>

AboutViewController::AboutViewController(Workspace* workspace, QWidget* parent)
    : QWidget(parent), appVersionField(new QLabel), copyrightField(new QLabel), ws(workspace)
{
    auto* logo = new QLabel;
    logo->setObjectName("logo");
    // The logo is drawn at 96 pixels, not at appLogo's default of 128.
    logo->setPixmap(QPixmap::fromImage(AboutImages::appLogo(96)));
    logo->setAlignment(Qt::AlignCenter);
    appVersionField->setObjectName("appVersionField");
    copyrightField->setObjectName("copyrightField");
    for (QLabel* field : {appVersionField, copyrightField}) {
        field->setAlignment(Qt::AlignCenter);
        field->setTextFormat(Qt::PlainText);
        field->setWordWrap(true);
    }
    copyrightField->setMinimumWidth(280);
    auto* links = new QGridLayout;
    const std::pair<QString, void (AboutViewController::*)()> buttons[] = {
        {tr("Support"), &AboutViewController::goSupport},
        {tr("Privacy Policy"), &AboutViewController::goPolicy},
        {tr("Website"), &AboutViewController::goOnline},
        {tr("Flathub"), &AboutViewController::goAppStore},
    };
    int index = 0;
    for (const auto& [title, action] : buttons) {
        auto* button = new QPushButton(title);
        // Return presses it too when it has the focus, as Space does.
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, action);
        // index / 2 gives the row and index % 2 the column. The four buttons form two rows of two,
        // with Support and Privacy Policy on the first row.
        links->addWidget(button, index / 2, index % 2);
        ++index;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(logo);
    layout->addWidget(appVersionField);
    layout->addWidget(copyrightField);
    layout->addSpacing(10);
    layout->addLayout(links);
}

void AboutViewController::showEvent(QShowEvent* event)
{
    // The texts are read on every show, so a value that changes between showings appears the next
    // time the window opens.
    appVersionField->setText(TaskManager::appVersion());
    copyrightField->setText(TVNCore::appCopyright());
    QWidget::showEvent(event);
}

void AboutViewController::open(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    // Nothing opens, silently, when there is no workspace, when the address fails strict parsing,
    // or when it has no scheme.
    if (ws && url.isValid() && !url.scheme().isEmpty()) {
        ws->openURL(url);
    }
}

void AboutViewController::goSupport()
{
    open(MakerAddresses::supportPage());
}

void AboutViewController::goPolicy()
{
    open(MakerAddresses::privacyPage());
}

void AboutViewController::goOnline()
{
    open(MakerAddresses::productPage());
}

void AboutViewController::goAppStore()
{
    open(MakerAddresses::storePage());
}

AboutWindowController::AboutWindowController(Workspace* ws, QWidget* parent)
    : QWidget(parent, Qt::Window), content(new AboutViewController(ws, this))
{
    makeWindowsAccessibleAsWindows();
    setObjectName("AboutWindowController");
    // Named after its menu entry, apart from the about window proper.
    setWindowTitle(tr("Version and Links"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The texts arrive as the window shows: it takes the height their wrapped
    // lines need, so nothing overlaps the logo.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    // The shortcut is parented to this window in Qt's default window context, so Escape closes
    // only this window, and only while it is active.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
}
