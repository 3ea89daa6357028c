#include "platform/Alerts.h"
#include "platform/Console.h"
#include "store/TaskManager.h"

#include <QGuiApplication>

namespace {
// What the user would be told in an alert, printed for the test to read.
class PrintedAlerts : public Alerts {
public:
    int runModal(const QString& message, const QString& informative, const QStringList& buttons) override
    {
        qCInfo(lcShell).noquote() << "alert: " + message + " | " + informative + " | " + buttons.join(", ");
        return 0;
    }
};
} // namespace

int main(int argc, char* argv[])
{
    installConsoleLog();
    QGuiApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(qEnvironmentVariable("QUILLO_TEST_APP_ID", "app.quillo.Tests"));
    PrintedAlerts alerts;
    TaskManager tm({nullptr, nullptr, nullptr, &alerts});
    tm.launch();
    qCInfo(lcShell) << "launch() returned";
    // A copy stored at once, before the store may have been read whole.
    if (app.arguments().contains("--store-a-copy")) {
        tm.insertCopy(QString(32, 'c'), "stored at start", "", "");
    }
    return 0;
}
