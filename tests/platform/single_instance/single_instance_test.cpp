// One instance per user and data folder, between real processes started at the
// same moment, stopped, killed, or run by another user.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t nobody = 65534;

// One start of the child, with the runtime folder it is given.
class Start {
public:
    Start(const QString& runtime, const QStringList& arguments = {"data folder"}, const QStringList& command = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtime);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList run = command + QStringList{CHILD} + arguments;
        process_.start(run.first(), run.mid(1));
    }
    ~Start()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGCONT);
            process_.kill();
            process_.waitForFinished();
        }
    }

    // The next line the child prints, without what follows a tab; empty when none
    // comes in time.
    QString line(int msecs = 20000)
    {
        if (!QTest::qWaitFor([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, msecs)
            && !process_.canReadLine()) {
            return QString();
        }
        const QString text = QString::fromUtf8(process_.readLine()).trimmed();
        detail_ = text.section('\t', 1);
        return text.section('\t', 0, 0);
    }
    QString detail() const { return detail_; }
    // The exit code once the child has ended; -1 while it runs.
    int exitCode()
    {
        const bool ended = QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, 20000);
        return ended ? process_.exitCode() : -1;
    }
    qint64 pid() const { return process_.processId(); }
    void signal(int number) { ::kill(pid_t(pid()), number); }

private:
    QProcess process_;
    QString detail_;
};

bool isSocket(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> runtime_;

    QString runtime() const { return runtime_->path(); }
    QStringList entries() const
    {
        return QDir(runtime()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void init()
    {
        runtime_ = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime_->isValid());
        QVERIFY(
            QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void secondStartHandsOverThroughTheRuntimeFolder()
    {
        Start first(runtime());
        QCOMPARE(first.line(), "first");
        // The socket and its lock live in the user's runtime folder.
        const QStringList names = entries();
        QCOMPARE(names.size(), 2);
        const QString socket = runtime() + "/" + names.filter(QRegularExpression("^quillo-[0-9a-f]+$")).value(0);
        QVERIFY2(isSocket(socket), qPrintable(names.join(", ")));
        QVERIFY(names.contains(QFileInfo(socket).fileName() + ".lock"));

        Start second(runtime());
        QCOMPARE(second.line(), "handed over");
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.line(), "reopen");

        // Another data folder is another instance.
        Start other(runtime(), {"another data folder"});
        QCOMPARE(other.line(), "first");
    }

    void instanceThatIsGoneIsReplaced()
    {
        {
            Start first(runtime());
            QCOMPARE(first.line(), "first");
            first.signal(SIGKILL);
            first.exitCode();
        }
        // Its socket file is left behind; the lock went with it.
        QCOMPARE(entries().size(), 2);
        Start next(runtime());
        QCOMPARE(next.line(), "first");
        Start after(runtime());
        QCOMPARE(after.line(), "handed over");
        QCOMPARE(next.line(), "reopen");
    }

    void stoppedInstanceIsReportedNotReplaced()
    {
        Start first(runtime());
        QCOMPARE(first.line(), "first");
        first.signal(SIGSTOP);

        Start second(runtime());
        QCOMPARE(second.line(), "not answering");
        QVERIFY2(second.detail().contains(QString("process %1").arg(first.pid())), qPrintable(second.detail()));
        QCOMPARE(second.exitCode(), 1);

        // Continued, the first instance takes both requests.
        first.signal(SIGCONT);
        Start third(runtime());
        QCOMPARE(third.line(), "handed over");
        QCOMPARE(first.line(), "reopen");
    }

    void simultaneousStartsGiveOneInstance()
    {
        std::vector<std::unique_ptr<Start>> starts;
        for (int i = 0; i < 8; ++i) {
            starts.push_back(std::make_unique<Start>(runtime()));
        }
        QStringList outcomes;
        for (const auto& start : starts) {
            outcomes.append(start->line());
        }
        outcomes.sort();
        QCOMPARE(outcomes, QStringList{"first"} + QStringList(7, "handed over"));
    }

    void requestOfAnotherUserIsIgnored()
    {
        if (geteuid() != 0) {
            QSKIP("needs root to run a process as another user");
        }
        Start first(runtime());
        QCOMPARE(first.line(), "first");
        const QString socket = runtime() + "/" + entries().filter(QRegularExpression("^quillo-[0-9a-f]+$")).value(0);
        // Opened up by hand, so that the other user reaches the socket at all.
        QVERIFY(::chmod(QFile::encodeName(runtime()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(socket).constData(), 0777) == 0);

        Start stranger(runtime(), {"--send", socket}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        QCOMPARE(stranger.line(), "answer:");
        QCOMPARE(first.line(1000), QString());

        QVERIFY(::chmod(QFile::encodeName(runtime()).constData(), 0700) == 0);
        Start same(runtime());
        QCOMPARE(same.line(), "handed over");
        QCOMPARE(first.line(), "reopen");
    }

    // $XDG_RUNTIME_DIR naming another user's folder is not used: the private
    // folder in the temporary folder takes its place.
    void runtimeFolderOfAnotherUserIsNotUsed()
    {
        if (geteuid() != 0) {
            QSKIP("needs root to give a folder to another user");
        }
        QVERIFY(::chown(QFile::encodeName(runtime()).constData(), nobody, nobody) == 0);
        Start start(runtime(), {"runtime folder of another user"});
        QCOMPARE(start.line(), "first");
        QVERIFY(entries().isEmpty());
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
