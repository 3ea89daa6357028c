// Delivers one notification and ends at once, as the program does when a file
// cannot be saved at quit.

#include "platform/DBusUserNotifier.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    DBusUserNotifier notifier("app.quillo.Tests");
    notifier.deliver(app.arguments().value(1), app.arguments().value(2));
    return 0;
}
