#include "platform/MessageBoxAlerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int MessageBoxAlerts::runModal(const QString& message, const QString& informative, const QStringList& buttons)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(message);
    box.setInformativeText(informative);
    // One role for all keeps the buttons in the given order on every desktop style.
    QList<QPushButton*> added;
    for (const QString& text : buttons) {
        added.append(box.addButton(text, QMessageBox::ActionRole));
    }
    if (!added.isEmpty()) {
        box.setDefaultButton(added.first());
        box.setEscapeButton(added.first());
    }
    box.exec();
    return added.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
}
