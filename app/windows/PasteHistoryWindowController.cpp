#include "windows/PasteHistoryWindowController.h"

#include "controls/AccessibleWindow.h"
#include "platform/WindowActivation.h"
#include "store/TaskManager.h"
#include "windows/CopyPreviewer.h"
#include "windows/PasteHistoryViewController.h"
#include "windows/PreviewWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
const QSize popupSize(440, 520);
// How long the popup waits for the keyboard: longer than a key is held down.
constexpr int kKeyboardRetryMsecs = 25;
constexpr int kKeyboardTries = 400;
} // namespace

PasteHistoryWindowController::PasteHistoryWindowController(TaskManager& taskManager, QWidget* parent)
    // A popup is override-redirect on X11 and holds the keyboard while shown.
    // Wayland gives no pointer position and a popup there needs a parent window
    // of the program's own: a small window of fixed size instead, which
    // compositors float (sway centres it) and give the focus.
    : QWidget(parent, compositorPlacesWindows() ? Qt::Window : Qt::Popup), tm(taskManager),
      contentViewController(new PasteHistoryViewController(taskManager, this)),
      previewer(new CopyPreviewer(taskManager, this))
{
    makeWindowsAccessibleAsWindows();
    setObjectName(tm.g.history);
    setWindowTitle(tr("Snapso"));
    // Its title is the main window's; a screen reader tells the two apart.
    setAccessibleName(tr("Paste History"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(contentViewController);
    setFocusProxy(contentViewController);
    resize(popupSize);
    // The program the user pastes into stays the active one.
    previewer->previewPanel->showWithoutFocus();

    tm.n->addObserver(
        tm.g.previewHistoryCopy,
        [this](const Notification& note) { previewer->previewCopy(note.object, contentViewController); }, &tm.q0, this);
    tm.n->addObserver(
        tm.g.closeHistoryTextPreview, [this](const Notification&) { previewer->closePreview(); }, &tm.q0, this);
}

void PasteHistoryWindowController::showWindow()
{
    if (compositorPlacesWindows()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        setFixedSize(screen ? popupSize.boundedTo(screen->availableGeometry().size()) : popupSize);
        show();
        raise();
        activateWindow();
        return;
    }
    const QPoint pointer = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), popupSize);
    const QSize size = popupSize.boundedTo(area.size());
    const QPoint place(qBound(area.left(), pointer.x(), area.right() + 1 - size.width()),
                       qBound(area.top(), pointer.y(), area.bottom() + 1 - size.height()));
    setGeometry(QRect(place, size));
    show();
    raise();
    keyboardTries_ = 0;
    holdKeyboard();
}

void PasteHistoryWindowController::holdKeyboard()
{
    // Run from a window manager's key binding, the popup opens while the
    // manager still holds the keyboard (until the keys are let go), and Qt tries
    // to take it only once, and then not the pointer either: both are tried
    // again until the keyboard is free.
    if (!isVisible() || !windowHandle()) {
        return;
    }
    if (windowHandle()->setKeyboardGrabEnabled(true)) {
        windowHandle()->setMouseGrabEnabled(true);
        return;
    }
    if (++keyboardTries_ < kKeyboardTries) {
        QTimer::singleShot(kKeyboardRetryMsecs, this, &PasteHistoryWindowController::holdKeyboard);
    }
}

void PasteHistoryWindowController::paintEvent(QPaintEvent*)
{
    // No window manager frames a popup: it draws its own edge.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PasteHistoryWindowController::hideEvent(QHideEvent* event)
{
    // Previews go with the popup, not to show again with its next opening.
    previewer->closeShownPreview();
    QWidget::hideEvent(event);
}
