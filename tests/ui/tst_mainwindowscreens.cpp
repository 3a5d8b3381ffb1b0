#include "MadeUpScreens.h"
#include "TestLog.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"
#include "ui/Canvas.h"
#include "ui/MainWindow.h"
#include "ui/NullCalculationWindow.h"
#include "ui/WBWindow.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

// The main window on two made-up screens: a short one first (the main screen) and a tall one to
// its right. The offscreen platform takes the screens from a file named when it starts, so this
// test has its own main.
namespace {

constexpr int kShortScreenWidth = 1000;
constexpr int kShortScreenHeight = 750;
constexpr int kTallScreenLeft = 1000;
constexpr int kTallScreenWidth = 1280;
constexpr int kTallScreenHeight = 1024;
constexpr int kCalculationWindowWidth = 300;

class WideCalculationWindow : public NullCalculationWindow {
public:
    int Width() const override { return kCalculationWindowWidth; }
};

// A main window over a session of its own, without instruments, beside a wide stand-in for the
// calculation window.
class PanelWindow : public MainWindow {
public:
    PanelWindow() : PanelWindow(std::make_unique<InstrumentSession>([] { return QList<VendorDevice>(); })) {}
    ~PanelWindow() override { mSession.release()->deleteLater(); }

private:
    explicit PanelWindow(std::unique_ptr<InstrumentSession> session)
        : MainWindow(*session), mSession(std::move(session)) {
        SetCalculationWindow(&mCalculations);
    }
    std::unique_ptr<InstrumentSession> mSession;
    WideCalculationWindow mCalculations;
};

} // namespace

class TestMainWindowScreens : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestLog> mLog;

    std::unique_ptr<PanelWindow> OpenAt(QPoint position) {
        auto w = std::make_unique<PanelWindow>();
        w->move(position);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        mLog = std::make_unique<TestLog>();
        QVERIFY(mLog->IsValid());
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens.at(0)->geometry(), QRect(0, 0, kShortScreenWidth, kShortScreenHeight));
        QCOMPARE(screens.at(1)->geometry(), QRect(kTallScreenLeft, 0, kTallScreenWidth, kTallScreenHeight));
    }

    void cleanupTestCase() { mLog.reset(); }

    // A main screen shorter than the design height plus 100: the window is the screen's height
    // less 100 and centred on it.
    void shortScreenShortensAndCentres() {
        auto w = OpenAt({100, 0});
        QVERIFY(w);
        QCOMPARE(w->ContentHeight(), kShortScreenHeight - 100);
        QCOMPARE(w->frameGeometry().top(), kShortScreenHeight / 2 - (kShortScreenHeight - 100) / 2);
        QCOMPARE(w->x(), 100);
        // The layout follows the shortened height.
        QCOMPARE(w->BWLogoCanvas->y(), kShortScreenHeight - 100 - 26);
    }

    // Partly off the right edge of the screen it mostly covers: moved left until it fits.
    void offTheRightEdgeIsMovedBack() {
        auto w = OpenAt({700, 0});
        QVERIFY(w);
        QVERIFY2(w->frameGeometry().right() < kShortScreenWidth, qPrintable(QString::number(w->x())));
        QVERIFY(w->frameGeometry().left() >= 0);
    }

    // The screen of the window is the one its left edge lies on, also for the second screen and
    // for a window at the very left edge of the first.
    void screenOfTheWindow_data() {
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QRect>("screen");
        const QRect shortScreen(0, 0, kShortScreenWidth, kShortScreenHeight);
        const QRect tallScreen(kTallScreenLeft, 0, kTallScreenWidth, kTallScreenHeight);
        QTest::newRow("on the main screen") << QPoint(100, 0) << shortScreen;
        QTest::newRow("at its left edge") << QPoint(0, 0) << shortScreen;
        QTest::newRow("on the second screen") << QPoint(1200, 50) << tallScreen;
    }
    void screenOfTheWindow() {
        QFETCH(QPoint, position);
        QFETCH(QRect, screen);
        auto w = OpenAt(position);
        QVERIFY(w);
        QTRY_COMPARE(
            QRect(w->OurScreen().left, w->OurScreen().top, w->OurScreen().width, w->OurScreen().height),
            screen);
    }

    // Moving the window to the other screen updates the record.
    void movingUpdatesTheScreen() {
        auto w = OpenAt({100, 0});
        QVERIFY(w);
        QCOMPARE(w->OurScreen().left, 0);
        w->move(1300, 40);
        QTRY_COMPARE(w->OurScreen().left, kTallScreenLeft);
        QCOMPARE(w->OurScreen().width, kTallScreenWidth);
    }

    // The calculation window opens 10 points right of the main window, pulled back 10 points
    // inside the right edge of the main window's screen when there is no room.
    void calculationWindowPlacement_data() {
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<bool>("pulledBack");
        QTest::newRow("room on the right") << QPoint(1100, 40) << false;
        QTest::newRow("near the right edge") << QPoint(1650, 40) << true;
    }
    void calculationWindowPlacement() {
        QFETCH(QPoint, position);
        QFETCH(bool, pulledBack);
        auto w = OpenAt(position);
        QVERIFY(w);
        QTRY_COMPARE(w->OurScreen().left, kTallScreenLeft);
        w->showCalcWindow();
        const auto* calc = static_cast<const NullCalculationWindow*>(w->CalculationWindow());
        QVERIFY(calc->IsVisible());
        const int expected = pulledBack ? kTallScreenLeft + kTallScreenWidth - kCalculationWindowWidth - 10
                                        : w->x() + w->width() + 10;
        QCOMPARE(calc->Left(), expected);
        QCOMPARE(calc->Top(), w->y() + WBWindow::MenuBarHeight(w->screen()));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    if (!UseMadeUpScreens(config, {{"short", QRect(0, 0, kShortScreenWidth, kShortScreenHeight)},
                                   {"tall", QRect(kTallScreenLeft, 0, kTallScreenWidth, kTallScreenHeight)}}))
        return 1;
    QApplication app(argc, argv);
    TestMainWindowScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowscreens.moc"
