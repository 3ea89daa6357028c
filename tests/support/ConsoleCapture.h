#pragma once

#include "platform/Console.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// Everything the program prints while it lives goes to a file instead of the
// terminal, so a test can read it: its lines go out as the program writes
// them, not through the test's own message handler.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
        testHandler_ = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(testHandler_);
        installConsoleLog();
    }
    ~ConsoleCapture()
    {
        qInstallMessageHandler(testHandler_);
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QString text()
    {
        std::fflush(stdout);
        QFile file(file_.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QtMessageHandler testHandler_ = nullptr;
};
