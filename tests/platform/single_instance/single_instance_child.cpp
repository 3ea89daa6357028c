// A start of the program, as far as the single instance goes.
//
//   single_instance_child KEY          starts; prints "first", "handed over",
//                                      "not answering" or "failed", the problem
//                                      after a tab, and as the first instance
//                                      "reopen" for each request it takes
//   single_instance_child --send PATH  sends a reopen request to the socket at
//                                      PATH and prints the answer
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

namespace {
void print(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == "--send") {
        QLocalSocket socket;
        socket.connectToServer(arguments[2]);
        if (!socket.waitForConnected(2000)) {
            print("no connection");
            return 1;
        }
        socket.write("reopen\n");
        socket.waitForBytesWritten(2000);
        socket.waitForReadyRead(2000);
        print("answer: " + socket.readAll().trimmed());
        return 0;
    }
    if (arguments.size() != 2) {
        print("usage: single_instance_child KEY | --send PATH");
        return 2;
    }
    SingleInstance instance(arguments[1]);
    switch (instance.start()) {
    case SingleInstance::Start::First:
        print("first");
        instance.reopenRequested = [] {
            print("reopen");
            return true;
        };
        return QCoreApplication::exec();
    case SingleInstance::Start::HandedOver:
        print("handed over");
        return 0;
    case SingleInstance::Start::NoWindow:
        print("handed over, no window");
        return 0;
    case SingleInstance::Start::NotAnswering:
        print("not answering\t" + instance.problem().toUtf8());
        return 1;
    case SingleInstance::Start::Failed:
        print("failed\t" + instance.problem().toUtf8());
        return 1;
    }
    return 2;
}
