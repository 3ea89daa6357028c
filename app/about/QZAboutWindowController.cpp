#include "about/QZAboutWindowController.h"

#include "about/AboutImages.h"
#include "about/QZAboutManager.h"
#include "base/Logging.h"
#include "controls/AccessibleWindow.h"
#include "controls/SYFlatButton.h"
#include "controls/ScreenFit.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <torven/TVNElidedLabel.h>

namespace {
// Dark enough for the white title to read (6.7:1), light enough to stand out
// on a dark window.
const QColor darkLookButtonGrey(0x5c, 0x5c, 0x5c);
const QSize aboutWindowSize(380, 560);
// The size the manager scales banners to cover.
const QSize bannerSize(110, 90);

// The locale's medium date style: its long form without the weekday and with
// the month's short name ("May 1, 2020").
QString mediumDate(const QDate& date)
{
    // A default-constructed QLocale is the program's default locale, so the date follows the
    // user's language.
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Drops the four-letter weekday token with a comma or period and spaces after it. For a long
    // format of "dddd, MMMM d, yyyy" this leaves "MMMM d, yyyy", and the next line makes it "MMM
    // d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // Trimmed because the weekday may stand last in some locales' formats, leaving trailing spaces
    // before the removal point.
    return locale.toString(date, format.trimmed());
}
} // namespace

void QZAboutTextField::setShowDetails(bool show)
{
    // Appends the detail in parentheses to the current text whenever detailedContent is set, so
    // the label must already hold its short text when this runs.
    showDetails_ = show;
    if (!detailedContent.isNull()) {
        setText(text() + " (" + detailedContent + ")");
    }
}

QZAboutTextField::QZAboutTextField(QWidget* parent) : QLabel(parent)
{
    // StrongFocus lets Tab reach the label, which keyPressEvent and paintEvent rely on for
    // keyboard reveal and the ring.
    setFocusPolicy(Qt::StrongFocus);
    // Room for the focus ring around the text.
    setContentsMargins(0, 8, 0, 8);
}

void QZAboutTextField::reveal()
{
    // Guards the append so repeated clicks or key presses add the detail only once.
    if (!showDetails_) {
        setShowDetails(true);
    }
}

void QZAboutTextField::mouseReleaseEvent(QMouseEvent* event)
{
    // The base handler runs first, so the label's own mouse handling is kept before the text
    // changes.
    QLabel::mouseReleaseEvent(event);
    reveal();
}

void QZAboutTextField::keyPressEvent(QKeyEvent* event)
{
    // The keypad modifier is masked off so the keypad's Enter counts as a plain key; any other
    // modifier leaves the key to QLabel.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        reveal();
        return;
    }
    // Keys other than Space, Return and Enter, or with modifiers, keep QLabel's behaviour.
    QLabel::keyPressEvent(event);
}

void QZAboutTextField::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (hasFocus()) {
        // Around the text, not the whole width of the window.
        const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text()) + QSize(24, 16);
        // The ring is the single-line text size grown by 24 by 16, clipped to the widget: text of
        // 80 by 14 gives a 104 by 30 ring, centred in the label.
        QRect ring(QPoint(), text.boundedTo(size()));
        ring.moveCenter(rect().center());
        QPainter painter(this);
        // Drawn after QLabel has painted, so the ring lies over the text's background and uses the
        // label's foreground colour.
        SYFlatButton::drawFocusRing(painter, ring, 4, palette().color(foregroundRole()));
    }
}

QZAboutCellView::QZAboutCellView(QZAboutManager& manager, Workspace* workspace, QWidget* parent)
    : QWidget(parent), titleField(new TVNElidedLabel(2, this)), descriptionField(new TVNElidedLabel(3, this)),
      dateField(new QLabel(this)), bannerView(new QLabel(this)), s(manager), ws(workspace)
{
    setObjectName("QZAboutCellView");
    bannerView->setObjectName("bannerView");
    // Every banner is shown at exactly bannerSize, which showBanner crops to.
    bannerView->setFixedSize(bannerSize);
    // The labels let mouse presses pass to the widgets beneath, so a click on a row's text still
    // reaches the cell and the list.
    bannerView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden until showBanner finds a readable image file; rows without one lay the texts out from
    // the left margin.
    bannerView->hide();
    QFont bold = titleField->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    titleField->setFont(bold);
    // The placeholder role gives the date the palette's dimmer text colour.
    dateField->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* field : {static_cast<QLabel*>(titleField), static_cast<QLabel*>(descriptionField), dateField}) {
        // Feed text is shown as plain text, so markup in a title or summary is never rendered.
        field->setTextFormat(Qt::PlainText);
        field->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        field->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The date goes with the title it dates, above the summary: at the foot of
    // the row it would read as the heading of the next one.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(titleField);
    texts->addWidget(dateField);
    texts->addSpacing(2);
    texts->addWidget(descriptionField);
    // The stretch keeps the texts at the top of the fixed-height row when they are short.
    texts->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    layout->addWidget(bannerView, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
}

void QZAboutCellView::showItem(const QZAboutItem& item)
{
    titleField->setText(item.title);
    descriptionField->setText(item.summary);
    dateField->setText(mediumDate(item.date.toLocalTime().date()));
    // An item without an image URL gets an empty path, which showBanner and showBanners read as no
    // banner.
    bannerPath = item.imageURL.isEmpty() ? QString() : s.imageFileURL(item);
    showBanner();
}

void QZAboutCellView::showBanner()
{
    // The cached banner covers the box: its middle fills it.
    const QImage banner = bannerPath.isEmpty() ? QImage() : QImage(bannerPath);
    // A missing or still-downloading file gives a null image and hides the banner; showBanners
    // calls this again once the manager reports that file.
    if (banner.isNull()) {
        bannerView->hide();
        return;
    }
    // Scales so both sides at least cover the box, then crops the middle. A 220 by 100 image
    // scales by 0.9 to 198 by 90, and the 110 by 90 crop starts 44 pixels from the left.
    const QImage covering = banner.scaled(bannerSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QRect middle(QPoint(), bannerSize);
    middle.moveCenter(covering.rect().center());
    bannerView->setPixmap(QPixmap::fromImage(covering.copy(middle)));
    bannerView->show();
}

void QZAboutCellView::openItem(const QZAboutItem& item)
{
    const auto url = s.itemURL(item);
    // An item the manager gives no URL for opens nothing.
    if (!url) {
        return;
    }
    // The URL is copied into the lambda; with the cell as context, Qt drops the call if the cell
    // is destroyed before the delay ends.
    QTimer::singleShot(QZAboutManager::openLinkDelayMsecs, this, [this, url = *url] {
        // A null workspace leaves the timer with nothing to open.
        if (ws) {
            ws->openURL(url);
        }
    });
}

QZAboutViewController::QZAboutViewController(QZAboutManager& manager, Workspace* workspace, QWidget* parent)
    : QWidget(parent), aboutTabView(new QStackedWidget(this)), aboutTableView(new QListWidget),
      closeButton(new QPushButton), appLogoImageView(new QLabel), appVersion(new QZAboutTextField),
      appDescription(new QLabel), appCopyright(new QLabel), releaseNotesButton(new SYFlatButton),
      feedbackButton(new SYFlatButton), aboutButton(new SYFlatButton), s(manager), ws(workspace)
{
    // The about tab.
    auto* about = new QWidget;
    // Page 0 of aboutTabView; selectTab logs it by this name.
    about->setObjectName("about");
    appLogoImageView->setAlignment(Qt::AlignCenter);
    appLogoImageView->setFixedHeight(128);
    QFont nameFont = appDescription->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setBold(true);
    appDescription->setFont(nameFont);
    QFont smallFont = appCopyright->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() * 0.85);
    appCopyright->setFont(smallFont);
    appCopyright->setWordWrap(true);
    // The pointing cursor marks the version as clickable for its build detail.
    appVersion->setCursor(Qt::PointingHandCursor);
    for (QLabel* field : {static_cast<QLabel*>(appVersion), appDescription, appCopyright}) {
        field->setAlignment(Qt::AlignCenter);
        field->setTextFormat(Qt::PlainText);
    }
    releaseNotesButton->setObjectName("releaseNotesButton");
    feedbackButton->setObjectName("feedbackButton");
    aboutButton->setObjectName("aboutButton");
    aboutButton->setToolTip(tr("News"));
    aboutButton->setAccessibleName(tr("News"));
    auto* aboutLayout = new QVBoxLayout(about);
    aboutLayout->setContentsMargins(24, 24, 24, 24);
    aboutLayout->addWidget(appLogoImageView);
    aboutLayout->addSpacing(8);
    aboutLayout->addWidget(appDescription);
    aboutLayout->addWidget(appVersion);
    aboutLayout->addSpacing(18);
    for (SYFlatButton* button : {releaseNotesButton, feedbackButton, aboutButton}) {
        aboutLayout->addWidget(button, 0, Qt::AlignHCenter);
        aboutLayout->addSpacing(4);
    }
    aboutLayout->addStretch(1);
    aboutLayout->addWidget(appCopyright);

    // The news tab.
    auto* news = new QWidget;
    // Page 1 of aboutTabView, reached only through qzAction.
    news->setObjectName("news");
    aboutTableView->setObjectName("aboutTableView");
    aboutTableView->setAccessibleName(tr("News"));
    aboutTableView->setFrameShape(QFrame::NoFrame);
    aboutTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Both the viewport and the list leave their backgrounds unfilled, so the window's own
    // background shows behind the rows.
    aboutTableView->viewport()->setAutoFillBackground(false);
    aboutTableView->setAutoFillBackground(false);
    closeButton->setObjectName("closeButton");
    // Return presses it too when it has the focus, as Space does.
    closeButton->setAutoDefault(true);
    auto* newsLayout = new QVBoxLayout(news);
    newsLayout->setContentsMargins(0, 0, 0, 12);
    newsLayout->addWidget(aboutTableView, 1);
    // The close button belongs to the news page; setupViews and qzAction keep it hidden while the
    // about page shows.
    newsLayout->addWidget(closeButton, 0, Qt::AlignHCenter);

    // Insertion order fixes the indices: about is 0 and news is 1, which selectedTabIndex and
    // qzAction assume.
    aboutTabView->addWidget(about);
    aboutTabView->addWidget(news);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(aboutTabView);

    connect(aboutButton, &SYFlatButton::clicked, this, &QZAboutViewController::qzAction);
    connect(releaseNotesButton, &SYFlatButton::clicked, this, &QZAboutViewController::appReleaseNotesAction);
    connect(feedbackButton, &SYFlatButton::clicked, this, &QZAboutViewController::appSupportAction);
    // Returns to the about page and resets selectedTabIndex with it, so the next logo click turns
    // to the news again.
    connect(closeButton, &QPushButton::clicked, this, [this] {
        selectTab(0);
        selectedTabIndex = 0;
        closeButton->hide();
    });
    // Both a click and keyboard activation open the row's article.
    connect(aboutTableView, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectRow(aboutTableView->row(item)); });
    connect(aboutTableView, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { selectRow(aboutTableView->row(item)); });
    // News that arrives while the window is open shows at once, and so do banners.
    connect(&s, &QZAboutManager::fetchFinished, this, &QZAboutViewController::reloadData);
    connect(&s, &QZAboutManager::bannerFinished, this, &QZAboutViewController::showBanners);

    aboutTabView->setCurrentIndex(0);
    selectedTabIndex = 0;
    // Runs after the widgets are laid out, so the first reloadData and styleButtons act on the
    // finished tree.
    setupViews();
}

void QZAboutViewController::setupViews()
{
    closeButton->setText(tr("Close"));
    // Hidden on the about page, shown only while the news page is current.
    closeButton->setHidden(selectedTabIndex == 0);
    releaseNotesButton->setTitle(tr("Release Notes"));
    feedbackButton->setTitle(tr("Support & Feedback"));
    appLogoImageView->setPixmap(QPixmap::fromImage(s.appLogo));
    appVersion->setText(tr("Version") + " " + s.appVersion);
    // Stored, not shown: the version label appends it on its first click or key press.
    appVersion->detailedContent = s.appBuildVersion;
    appDescription->setText(s.appName);
    appCopyright->setText(s.appCopyright);
    reloadData();
    styleButtons();
}

void QZAboutViewController::styleButtons()
{
    // Every call restarts from the application font at 14 pixels, so repeated styling on palette
    // changes gives the same result.
    QFont font = QApplication::font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    for (SYFlatButton* button : {releaseNotesButton, feedbackButton, aboutButton}) {
        button->setMomentary(true);
        button->setCornerRadius(4.0);
        button->setFont(font);
        button->setFixedSize(200, 36);
        if (button == aboutButton) {
            // The logo button carries the logo image over its title; the other two carry only
            // titles that turn white when highlighted.
            button->setImagePosition(SYFlatButton::ImageOverlaps);
            button->setImage(AboutImages::logoButton());
        } else {
            button->setTitleHighlightColor(Qt::white);
        }
    }
    // After the current event, as the colours of the desktop's look are known.
    QTimer::singleShot(0, this, [this] {
        // A window colour with lightness under 128 of 255 counts as a dark look.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        for (SYFlatButton* button : {releaseNotesButton, feedbackButton, aboutButton}) {
            if (button == aboutButton) {
                // The logo button is inverted against the window: white with a black logo on a
                // dark look, black with a white logo on a light one.
                const QColor image = dark ? Qt::black : Qt::white;
                button->setImageNormalColor(image);
                button->setImageHighlightColor(image);
                button->setBackgroundNormalColor(dark ? Qt::white : Qt::black);
            } else {
                // The text buttons get white titles on grey on a dark look, black on white on a
                // light one.
                button->setTitleNormalColor(dark ? Qt::white : Qt::black);
                button->setBackgroundNormalColor(dark ? darkLookButtonGrey : Qt::white);
            }
        }
    });
}

void QZAboutViewController::changeEvent(QEvent* event)
{
    // The desktop switched between a light and a dark look.
    if (event->type() == QEvent::PaletteChange) {
        // Re-running the whole styling also reapplies fonts and sizes, and its deferred step reads
        // the new palette.
        styleButtons();
    }
    // The base handler still runs for every change event, palette changes included.
    QWidget::changeEvent(event);
}

void QZAboutViewController::showEvent(QShowEvent* event)
{
    // Each show rebuilds the rows, so the list reflects the manager's items at that moment even
    // without a fetchFinished signal.
    reloadData();
    QWidget::showEvent(event);
}

void QZAboutViewController::selectTab(int index)
{
    QWidget* page = aboutTabView->widget(index);
    // Only named pages are logged; both pages this class adds carry names.
    if (page && !page->objectName().isEmpty()) {
        qCDebug(lcAbout).noquote() << "will select tab " + page->objectName();
    }
    aboutTabView->setCurrentIndex(index);
    if (page && !page->objectName().isEmpty()) {
        qCDebug(lcAbout).noquote() << "did select tab " + page->objectName();
    }
}

void QZAboutViewController::qzAction()
{
    // With no items the news page would be empty, so the button opens the website, if one is set,
    // and the page stays as it is.
    if (s.loadItems().isEmpty()) {
        if (!s.websiteURL.isNull()) {
            s.openLink(s.websiteURL);
        }
        return;
    }
    reloadData();
    // The list is rebuilt before turning, then the page flips: from 0 to the last page (1), from
    // any other back to 0, with selectedTabIndex and the close button following.
    selectTab(selectedTabIndex == 0 ? aboutTabView->count() - 1 : 0);
    selectedTabIndex = selectedTabIndex == 0 ? 1 : 0;
    closeButton->setHidden(selectedTabIndex == 0);
}

void QZAboutViewController::appReleaseNotesAction()
{
    // A null URL leaves the button without effect.
    if (!s.releaseNotesURL.isNull()) {
        s.openLink(s.releaseNotesURL);
    }
}

void QZAboutViewController::appSupportAction()
{
    if (!s.supportURL.isNull()) {
        s.openLink(s.supportURL);
    }
}

void QZAboutViewController::reloadData()
{
    // Clearing removes every row before the new ones are added, so a reload never duplicates
    // items.
    aboutTableView->clear();
    for (const QZAboutItem& item : s.loadItems()) {
        auto* row = new QListWidgetItem(aboutTableView);
        // Every row gets the fixed rowHeight, which the cell's elided fields are sized to keep
        // within.
        row->setSizeHint(QSize(0, rowHeight));
        // The row's own text stays empty (the cell draws it); screen readers read this.
        row->setData(Qt::AccessibleTextRole, item.title);
        // Cells are built without a parent; setItemWidget places each one in its row.
        auto* cell = new QZAboutCellView(s, ws);
        cell->showItem(item);
        aboutTableView->setItemWidget(row, cell);
    }
}

void QZAboutViewController::showBanners(const QString& path)
{
    // Only cells whose bannerPath matches the finished file reload it; the others keep their
    // pixmaps without re-reading files.
    for (int row = 0; row < aboutTableView->count(); ++row) {
        auto* cell = qobject_cast<QZAboutCellView*>(aboutTableView->itemWidget(aboutTableView->item(row)));
        if (cell && cell->bannerPath == path) {
            cell->showBanner();
        }
    }
}

void QZAboutViewController::selectRow(int row)
{
    // Rows map to items by position, which holds only while loadItems answers in the order
    // reloadData built the rows from.
    const QList<QZAboutItem> items = s.loadItems();
    auto* cell = qobject_cast<QZAboutCellView*>(aboutTableView->itemWidget(aboutTableView->item(row)));
    // A row index outside the items, or a row without a cell, opens nothing but still gets
    // deselected.
    if (cell && row >= 0 && row < items.size()) {
        cell->openItem(items.at(row));
    }
    // The deselect waits deselectDelayMsecs so the selection shows briefly; the list as context
    // drops it if the list is gone.
    QTimer::singleShot(deselectDelayMsecs, aboutTableView, [this] { aboutTableView->clearSelection(); });
}

QZAboutWindowController::QZAboutWindowController(QZAboutManager& s, Workspace* ws, QWidget* parent)
    : QWidget(parent, Qt::Window), content(new QZAboutViewController(s, ws, this))
{
    makeWindowsAccessibleAsWindows();
    setObjectName("QZAboutWindowController");
    setWindowTitle(tr("About Snapso"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Fixed at the nominal size until the first show, which may shrink it.
    setFixedSize(aboutWindowSize);
    // Escape closes the window, whichever child has the focus.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
}

void QZAboutWindowController::showEvent(QShowEvent* event)
{
    // Its size, within the screen at the scale the desktop has now.
    setFixedSize(aboutWindowSize.boundedTo(ScreenFit::room(*this)));
    ScreenFit::fitToScreen(*this);
    QWidget::showEvent(event);
}
