/*
 * Launches one TaskManager under the app id from QUILLO_TEST_APP_ID, or app.quillo.Tests when
 * unset, then exits.
 */
#include "store/TaskManager.h"

#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(qEnvironmentVariable("QUILLO_TEST_APP_ID", "app.quillo.Tests"));
    TaskManager tm({});
    tm.launch();
    return 0;
}
