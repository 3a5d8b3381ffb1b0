#include "ProcessBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>

// Every way the real program can be ended from outside while the supply is on, judged by what the
// instrument heard last: a signal of every kind whose default action ends a process, and the loss
// of the display. The program runs on an X server of the test's own (Xvfb) and the supply is
// switched on by a click on its ON box, as a user would.
class TestEndingPaths : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProcessBench> mBench;
    QProcess mDisplay;
    QString mDisplayName;
    QProcess mProgram;

    QStringList Recorded() const { return mBench->Recorded(); }

    // An X server on a free display number, which it tells through -displayfd.
    bool StartDisplay() {
        mDisplay.start(QStandardPaths::findExecutable("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!mDisplay.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        QString said;
        while (!said.contains('\n') && clock.elapsed() < 10000) {
            mDisplay.waitForReadyRead(200);
            said += QString::fromLatin1(mDisplay.readAllStandardOutput());
        }
        bool ok = false;
        const int number = said.trimmed().toInt(&ok);
        mDisplayName = ok ? QStringLiteral(":%1").arg(number) : QString();
        return ok;
    }

    QProcessEnvironment DisplayEnvironment() const {
        QProcessEnvironment env = mBench->Environment(true);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", mDisplayName);
        env.remove("WAYLAND_DISPLAY");
        env.remove("XAUTHORITY");
        return env;
    }

    // xdotool on the test's display; its standard output.
    QString XDoTool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", mDisplayName);
        tool.setProcessEnvironment(env);
        tool.start(QStandardPaths::findExecutable("xdotool"), arguments);
        tool.waitForFinished(10000);
        return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    }

    // Starts the program as a terminal would: every signal at its default action and none blocked
    // (a program started in the background by a script inherits SIGINT and SIGQUIT as ignored).
    void StartProgram() {
        mProgram.setProcessEnvironment(DisplayEnvironment());
        mProgram.setChildProcessModifier([] {
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            for (int s = 1; s < NSIG; ++s) {
                if (s != SIGKILL && s != SIGSTOP)
                    ::sigaction(s, &action, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
        });
        mProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProgram.start(ProcessBench::Binaries() + "/wrenbox", {"--port", mBench->Port()});
        QVERIFY(mProgram.waitForStarted(5000));
    }

    // Waits until the program streams, then clicks ON and waits for the instrument to hear it.
    void SwitchOnByClick() {
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V1.00"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().mid(Recorded().indexOf("V1.00")).count("M") >= 3, 10000);
        const QString window =
            XDoTool({"search", "--onlyvisible", "--name", "^Wrenbox$"}).section('\n', 0, 0);
        QVERIFY2(!window.isEmpty(), "the main window is not on the display");
        // Without a window manager a click that comes with the pointer's move can be lost.
        const QPoint on = OnBoxCentre();
        XDoTool(
            {"mousemove", "--sync", "--window", window, QString::number(on.x()), QString::number(on.y())});
        QTest::qWait(300);
        XDoTool({"click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("P1"), 5000);
        // Streaming goes on with the output on.
        const int count = Recorded().size();
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().size() > count + 3, 5000);
        QVERIFY(!Recorded().mid(Recorded().lastIndexOf("P1")).contains("P0"));
    }

    // The ON box in the main window's coordinates: its place in the layout (240, 509, 51 x 20),
    // below the window's 20 px menu bar.
    static QPoint OnBoxCentre() { return QPoint(247, 509 + 10 + 20); }

private slots:
    void initTestCase() {
        if (!ProcessBench::Built({"wrenbox", "wrenbox-sim"}))
            QSKIP("wrenbox and wrenbox-sim are not built next to the tests");
        QVERIFY2(!QStandardPaths::findExecutable("Xvfb").isEmpty(),
                 "Xvfb is missing (scripts/setup.sh installs it)");
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
                 "xdotool is missing (scripts/setup.sh installs it)");
    }

    void init() {
        mBench = std::make_unique<ProcessBench>();
        QVERIFY(mBench->IsValid());
        QVERIFY(StartDisplay());
    }

    void cleanup() {
        ProcessBench::Kill({&mProgram, &mDisplay});
        mBench.reset();
    }

    void signalWithTheSupplyOn_data() {
        QTest::addColumn<int>("signalNumber");
        const QList<QPair<const char*, int>> rows = {
            {"SIGHUP (terminal closed, SSH dropped, end of the desktop session)", SIGHUP},
            {"SIGTERM", SIGTERM},
            {"SIGINT (Ctrl+C)", SIGINT},
            {"SIGQUIT (Ctrl+\\)", SIGQUIT},
            {"SIGPIPE", SIGPIPE},
            {"SIGUSR1", SIGUSR1},
            {"SIGUSR2", SIGUSR2},
            {"SIGALRM", SIGALRM},
            {"SIGVTALRM", SIGVTALRM},
            {"SIGPROF", SIGPROF},
            {"SIGPOLL", SIGPOLL},
            {"SIGPWR", SIGPWR},
            {"SIGSTKFLT", SIGSTKFLT},
            {"SIGXCPU", SIGXCPU},
            {"SIGXFSZ", SIGXFSZ},
            {"SIGRTMIN", SIGRTMIN},
            {"SIGRTMAX", SIGRTMAX},
        };
        for (const auto& [name, number] : rows)
            QTest::newRow(name) << number;
    }
    void signalWithTheSupplyOn() {
        QFETCH(int, signalNumber);
        mBench->StartSimulator();
        StartProgram();
        SwitchOnByClick();
        QVERIFY(::kill(pid_t(mProgram.processId()), signalNumber) == 0);
        QVERIFY(mProgram.waitForFinished(8000));
        // What the instrument heard last, then how the program ended.
        QTRY_COMPARE_WITH_TIMEOUT(Recorded().value(Recorded().size() - 1), QString("P0"), 2000);
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 0);
        const QString log = mBench->LogText();
        QVERIFY(log.contains("\tFinished\n"));
    }

    // The X server goes away: the platform gives up with exit(), and the switch-off must still be
    // written on the way out.
    void displayLostWithTheSupplyOn() {
        mBench->StartSimulator();
        StartProgram();
        SwitchOnByClick();
        mDisplay.kill();
        QVERIFY(mDisplay.waitForFinished(5000));
        QVERIFY(mProgram.waitForFinished(8000));
        QTRY_COMPARE_WITH_TIMEOUT(Recorded().value(Recorded().size() - 1), QString("P0"), 2000);
    }
};

QTEST_GUILESS_MAIN(TestEndingPaths)
#include "tst_ending_paths.moc"
