#include "app/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

// Real signals raised at this process: they must arrive as Qt signals in the event loop, never
// end the process while watched, and get their default handling back afterwards.
class TestTerminationSignals : public QObject {
    Q_OBJECT

    static bool HasDefaultHandler(int signalNumber) {
        struct sigaction current = {};
        ::sigaction(signalNumber, nullptr, &current);
        return current.sa_handler == SIG_DFL;
    }

    static void SetDisposition(int signalNumber, void (*handler)(int)) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }

    static void Ignore(int) {}

private slots:
    void initTestCase() {
        // As a terminal starts a program: a test run started in the background by a script would
        // otherwise inherit SIGINT and SIGQUIT as ignored.
        for (int s : TerminationSignals::EndingSignals())
            SetDisposition(s, SIG_DFL);
    }

    void signalsArriveInTheEventLoop_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
        QTest::newRow("SIGPIPE") << int(SIGPIPE);
        QTest::newRow("SIGUSR2") << int(SIGUSR2);
        QTest::newRow("SIGALRM") << int(SIGALRM);
        QTest::newRow("SIGXFSZ") << int(SIGXFSZ);
        QTest::newRow("SIGRTMIN") << int(SIGRTMIN);
        QTest::newRow("SIGRTMAX") << int(SIGRTMAX);
    }
    void signalsArriveInTheEventLoop() {
        QFETCH(int, signalNumber);
        TerminationSignals watcher;
        QVERIFY(watcher.IsInstalled());
        QSignalSpy received(&watcher, &TerminationSignals::Received);
        QCOMPARE(::raise(signalNumber), 0);
        // The handler only records the signal; the notification comes from the event loop.
        QCOMPARE(received.size(), 0);
        QVERIFY(received.wait(5000));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
    }

    void everySignalIsReported() {
        TerminationSignals watcher;
        QSignalSpy received(&watcher, &TerminationSignals::Received);
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(::raise(SIGINT), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 5000);
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGTERM));
        QCOMPARE(received.at(1).at(0).toInt(), int(SIGINT));
        QCOMPARE(received.at(2).at(0).toInt(), int(SIGTERM));
    }

    void onlyTheChosenSignals() {
        TerminationSignals watcher({SIGUSR1});
        QVERIFY(watcher.IsInstalled());
        QVERIFY(HasDefaultHandler(SIGTERM));
        QSignalSpy received(&watcher, &TerminationSignals::Received);
        QCOMPARE(::raise(SIGUSR1), 0);
        QVERIFY(received.wait(5000));
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGUSR1));
    }

    void destroyingRestoresTheDefaults() {
        {
            TerminationSignals watcher;
            QVERIFY(!HasDefaultHandler(SIGTERM));
            QVERIFY(!HasDefaultHandler(SIGINT));
        }
        QVERIFY(HasDefaultHandler(SIGTERM));
        QVERIFY(HasDefaultHandler(SIGINT));
    }

    // Only one watcher at a time: a second one installs nothing and leaves the first working.
    void secondWatcherIsRefused() {
        TerminationSignals first;
        QSignalSpy received(&first, &TerminationSignals::Received);
        {
            TerminationSignals second;
            QVERIFY(!second.IsInstalled());
        }
        QVERIFY(!HasDefaultHandler(SIGTERM));
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(received.wait(5000));

        // While the first lives every further one is refused.
        auto again = std::make_unique<TerminationSignals>();
        QVERIFY(!again->IsInstalled());
    }

    // nohup and background jobs: a signal that cannot end the process is left as it was.
    void inheritedIgnoredSignalsStayIgnored() {
        SetDisposition(SIGHUP, SIG_IGN);
        {
            TerminationSignals watcher;
            QVERIFY(watcher.IsInstalled());
            struct sigaction current = {};
            ::sigaction(SIGHUP, nullptr, &current);
            QVERIFY(current.sa_handler == SIG_IGN);
            QVERIFY(!HasDefaultHandler(SIGTERM));
            QSignalSpy received(&watcher, &TerminationSignals::Received);
            QCOMPARE(::raise(SIGHUP), 0);
            QTest::qWait(100);
            QCOMPARE(received.size(), 0);
        }
        SetDisposition(SIGHUP, SIG_DFL);
    }

    void destroyingRestoresWhatWasThere() {
        SetDisposition(SIGUSR1, Ignore);
        {
            TerminationSignals watcher;
            struct sigaction current = {};
            ::sigaction(SIGUSR1, nullptr, &current);
            QVERIFY(current.sa_handler != Ignore);
        }
        struct sigaction current = {};
        ::sigaction(SIGUSR1, nullptr, &current);
        QVERIFY(current.sa_handler == Ignore);
        SetDisposition(SIGUSR1, SIG_DFL);
    }

    void names_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
        QTest::newRow("SIGQUIT") << int(SIGQUIT) << "SIGQUIT";
        QTest::newRow("SIGRTMIN") << int(SIGRTMIN) << "SIGRTMIN+0";
        QTest::newRow("SIGRTMIN+3") << int(SIGRTMIN + 3) << "SIGRTMIN+3";
    }
    void names() {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        QCOMPARE(TerminationSignals::Name(signalNumber), name);
    }

    void newWatcherAfterTheFirstIsGone() {
        auto first = std::make_unique<TerminationSignals>();
        QVERIFY(first->IsInstalled());
        first.reset();
        TerminationSignals second;
        QVERIFY(second.IsInstalled());
        QSignalSpy received(&second, &TerminationSignals::Received);
        QCOMPARE(::raise(SIGINT), 0);
        QVERIFY(received.wait(5000));
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
