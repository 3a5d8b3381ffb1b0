#include "MadeUpScreens.h"
#include "SimulatedBench.h"
#include "session/InstrumentSession.h"
#include "ui/AboutWindow.h"
#include "ui/CalculationWindow.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/ScreenFit.h"
#include "ui/licenseWindow.h"
#include "ui/logWindow.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Every window opens wholly inside the screen it is on, on made-up screens: a short one first (the
// main screen) and a tall one to its right. The offscreen platform takes the screens from a file
// named when it starts, so this test has its own main.
namespace {

constexpr int kShortScreenWidth = 1024;
constexpr int kShortScreenHeight = 560;
constexpr int kTallScreenLeft = 1024;
constexpr int kTallScreenWidth = 1280;
constexpr int kTallScreenHeight = 1024;

QRect ShortScreen() {
    return QRect(0, 0, kShortScreenWidth, kShortScreenHeight);
}

QRect TallScreen() {
    return QRect(kTallScreenLeft, 0, kTallScreenWidth, kTallScreenHeight);
}

QString Describe(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestWindowScreens : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<InstrumentSession> mSession;

    // A calculation window with a menu bar of its own, as the application gives it one.
    std::unique_ptr<CalculationWindow> NewCalculationWindow() {
        mSession = std::make_unique<InstrumentSession>([] { return QList<VendorDevice>(); });
        auto window = std::make_unique<CalculationWindow>(*mSession);
        auto* bar = new QMenuBar;
        bar->addMenu(QStringLiteral("&File"));
        window->SetCalculationMenuBar(bar);
        return window;
    }

private slots:
    void initTestCase() {
        SimulatedBench::AvoidSystemBus();
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens.at(0)->availableGeometry(), ShortScreen());
        QCOMPARE(screens.at(1)->availableGeometry(), TallScreen());
    }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
    }

    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mSession.reset();
        mBench.reset();
    }

    void fitIntoArea_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        const QRect area(100, 30, 800, 570);
        QTest::newRow("inside: unchanged") << QRect(200, 100, 300, 200) << area << QRect(200, 100, 300, 200);
        QTest::newRow("left of it") << QRect(50, 100, 300, 200) << area << QRect(100, 100, 300, 200);
        QTest::newRow("above it") << QRect(200, 0, 300, 200) << area << QRect(200, 30, 300, 200);
        QTest::newRow("past the right edge")
            << QRect(700, 100, 300, 200) << area << QRect(600, 100, 300, 200);
        QTest::newRow("past the bottom") << QRect(200, 500, 300, 200) << area << QRect(200, 400, 300, 200);
        QTest::newRow("taller than it") << QRect(200, 100, 300, 700) << area << QRect(200, 30, 300, 570);
        QTest::newRow("wider than it") << QRect(200, 100, 900, 200) << area << QRect(100, 100, 800, 200);
        QTest::newRow("bigger both ways, off the corner")
            << QRect(-40, -40, 1000, 1000) << area << QRect(100, 30, 800, 570);
    }
    void fitIntoArea() {
        QFETCH(QRect, wanted);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(FitIntoArea(wanted, area), fitted);
    }

    // Each window opened over a window that hangs below the bottom of the short screen, or placed
    // by its own rule, ends up wholly inside that screen.
    void windowsOpenInsideTheScreen_data() {
        QTest::addColumn<QString>("which");
        for (const char* which : {"About", "preferences", "licences", "log", "calculations"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void windowsOpenInsideTheScreen() {
        QFETCH(QString, which);
        QWidget over;
        over.setGeometry(kShortScreenWidth - 550, kShortScreenHeight - 60, 300, 200);
        over.show();
        QPointer<QWidget> window;
        std::unique_ptr<CalculationWindow> calculations;
        if (which == "About") {
            window = new AboutWindow(&over);
        } else if (which == "preferences") {
            window = new PreferencesWindow(&over);
        } else if (which == "licences") {
            window = new licenseWindow(&over);
        } else if (which == "log") {
            window = logWindow::ShowLogWindow(&over);
        } else {
            calculations = NewCalculationWindow();
            calculations->move(kShortScreenWidth - 400, 40);
            window = calculations.get();
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect frame = window->frameGeometry();
        QVERIFY2(ShortScreen().contains(frame), qPrintable(Describe(frame)));
    }

    // The calculation window's content keeps its designed 675 points; its own menu bar comes on
    // top of them.
    void calculationWindowContentKeepsItsDesignedHeight() {
        auto w = NewCalculationWindow();
        w->move(kTallScreenLeft + 100, 40);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTRY_COMPARE(w->ContentHeight(), CalculationWindow::kDesignHeight);
        QVERIFY(w->menuBar()->height() > 0);
        QCOMPARE(w->height(), CalculationWindow::kDesignHeight + w->menuBar()->height());
        QVERIFY(TallScreen().contains(w->frameGeometry()));
    }

    // Opened from a main window shorter than the calculation window would be (but above its
    // minimum), it opens no taller than the main window.
    void calculationWindowOpensNoTallerThanTheMainWindow() {
        InstrumentSession session([] { return QList<VendorDevice>(); });
        CalculationWindow calculations(session);
        MainWindow main(session);
        main.SetCalculationWindow(&calculations);
        main.move(kTallScreenLeft + 20, 40);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.SetContentHeight(650);
        QTRY_COMPARE(main.ContentHeight(), 650);
        main.showCalcWindow();
        auto* w = dynamic_cast<CalculationWindow*>(main.CalculationWindow());
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY2(w->frameGeometry().height() <= main.frameGeometry().height(),
                 qPrintable(Describe(w->frameGeometry()) + " / " + Describe(main.frameGeometry())));
        w->PrepareToQuit();
        w->close();
        main.close();
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    if (!UseMadeUpScreens(config, {{"short", QRect(0, 0, kShortScreenWidth, kShortScreenHeight)},
                                   {"tall", QRect(kTallScreenLeft, 0, kTallScreenWidth, kTallScreenHeight)}}))
        return 1;
    QApplication app(argc, argv);
    TestWindowScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowscreens.moc"
