#include "SimulatedBench.h"
#include "session/ReadingsRecorder.h"
#include "ui/CustomTextField.h"
#include "ui/HistoryChartView.h"
#include "ui/HistoryWindow.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

// The newest point any series of `chart` draws for the channel named `name`.
std::optional<QPointF> NewestPoint(HistoryChartView* chart, const QString& name) {
    std::optional<QPointF> newest;
    for (QAbstractSeries* s : chart->chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        if (!line || line->name() != name || line->count() == 0)
            continue;
        const QPointF p = line->at(line->count() - 1);
        if (!newest || p.x() > newest->x())
            newest = p;
    }
    return newest;
}

HistoryChartView* ChartOf(HistoryWindow* w, ReadingsChannel::Unit unit) {
    for (HistoryChartView* chart : w->VisibleCharts()) {
        if (chart->Unit() == unit)
            return chart;
    }
    return nullptr;
}

} // namespace

// The history window of a main window connected to the simulated instrument, offscreen.
class TestHistoryWindow : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<MainWindow> mWindow;
    QStringList mMessages;

    MainWindow* Connected() {
        mBench->AddSimulator();
        mWindow = std::make_unique<MainWindow>([this] { return mBench->Devices(); });
        mWindow->show();
        (void)QTest::qWaitFor([this] { return !mWindow->currentSerialNumber().isEmpty(); }, 5000);
        return mWindow.get();
    }

    // Triggers the main window's "History" action, as Ctrl+H does.
    static HistoryWindow* OpenHistory(MainWindow* main) {
        for (QAction* action : main->actions()) {
            if (action->objectName() == "HistoryMenu" && action->shortcut() == QKeySequence("Ctrl+H"))
                action->trigger();
        }
        return main->findChild<HistoryWindow*>();
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mMessages.clear();
        MessageBox::SetPresenter([this](QWidget*, const QString& text) { mMessages.append(text); });
    }

    void cleanup() {
        mWindow.reset();
        mBench.reset();
        MessageBox::SetPresenter({});
    }

    // The user opens History, switches the supply on and types a new voltage: the volts chart
    // follows it, and the read-out under the cursor says so.
    void supplyVoltageFollowsAChange() {
        MainWindow* main = Connected();
        HistoryWindow* history = OpenHistory(main);
        QVERIFY(history);
        QVERIFY(history->isVisible());
        QCOMPARE(OpenHistory(main), history);
        QVERIFY(history->IsFollowing());

        main->PowerSupplyOn->setChecked(true);
        main->PowerSupplyOutputVoltage->setFocus();
        main->PowerSupplyOutputVoltage->selectAll();
        QTest::keyClicks(main->PowerSupplyOutputVoltage, "4.2");
        HistoryChartView* volts = ChartOf(history, ReadingsChannel::Unit::Volts);
        QVERIFY(volts);
        QTRY_VERIFY_WITH_TIMEOUT(NewestPoint(volts, "Supply Voltage").has_value() &&
                                     std::abs(NewestPoint(volts, "Supply Voltage")->y() - 4.2) < 0.01,
                                 10000);
        // The newest point is within a refresh of now.
        ReadingsRecorder& recorder = main->Session().Recorder();
        QVERIFY(NewestPoint(volts, "Supply Voltage")->x() >
                double(recorder.ToUtc(recorder.Now()) - 2 * HistoryWindow::kRefreshInterval - 200));
        QCOMPARE(history->ViewTo() - history->ViewFrom(), 10 * 60 * 1000);

        history->ShowCursorAt(recorder.History().Last().Time);
        QVERIFY2(history->CursorText().contains("Supply Voltage 4.2 V"), qPrintable(history->CursorText()));
        QTRY_VERIFY(!history->EnergyText().startsWith("Charge 0.000000 Ah"));
    }

    // Scrolling back stops following; choosing a span follows again.
    void scrollingStopsFollowing() {
        MainWindow* main = Connected();
        HistoryWindow* history = HistoryWindow::ShowHistoryWindow(main);
        history->SetSpan(HistoryWindow::Span::OneMinute);
        QCOMPARE(history->ViewTo() - history->ViewFrom(), 60 * 1000);
        HistoryChartView* chart = history->VisibleCharts().first();
        const qint64 to = history->ViewTo();
        const QPointF at = chart->chart()->plotArea().center();
        QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart->viewport(), &wheel);
        QVERIFY(!history->IsFollowing());
        QCOMPARE(history->ViewTo(), to - 6000);
        QTest::qWait(600);
        QCOMPARE(history->ViewTo(), to - 6000);
        history->SetSpan(HistoryWindow::Span::All);
        QVERIFY(history->IsFollowing());
        QVERIFY(history->ViewTo() > to);
    }

    // Charts are per unit and only for ticked channels.
    void tickedChannelsChooseTheCharts() {
        MainWindow* main = Connected();
        HistoryWindow* history = HistoryWindow::ShowHistoryWindow(main);
        QVERIFY(!ChartOf(history, ReadingsChannel::Unit::Microseconds));
        history->SetChannelShown(ReadingsChannel::Period, true);
        QVERIFY(ChartOf(history, ReadingsChannel::Unit::Microseconds));
        QVERIFY(!ChartOf(history, ReadingsChannel::Unit::Hertz));
        history->SetChannelShown(ReadingsChannel::Frequency, true);
        QVERIFY(ChartOf(history, ReadingsChannel::Unit::Hertz));
        history->SetChannelShown(ReadingsChannel::Frequency, false);
        QVERIFY(!ChartOf(history, ReadingsChannel::Unit::Hertz));
        QTRY_VERIFY(NewestPoint(ChartOf(history, ReadingsChannel::Unit::Microseconds), "Period").has_value());
        QCOMPARE(NewestPoint(ChartOf(history, ReadingsChannel::Unit::Microseconds), "Period")->y(), 1000.0);
    }

    // The recording shows in both windows while it runs; the exports write what is shown.
    void recordingAndExports() {
        QTemporaryDir dir;
        MainWindow* main = Connected();
        HistoryWindow* history = HistoryWindow::ShowHistoryWindow(main);
        ReadingsRecorder& recorder = main->Session().Recorder();
        QVERIFY(recorder.StartRecording(dir.filePath("run.csv")));
        QCOMPARE(history->RecordingText(), QString("● Recording to run.csv"));
        QCOMPARE(main->windowTitle(), QString("Wrenbox (Recording)"));
        HistoryWindow::StopRecording(main);
        QCOMPARE(history->RecordingText(), QString());
        QCOMPARE(main->windowTitle(), QString("Wrenbox"));

        QTest::qWait(1000);
        history->Refresh();
        QVERIFY(history->ExportPng(dir.filePath("chart.png")));
        const QImage image(dir.filePath("chart.png"));
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 300);
        QString error;
        QVERIFY2(history->ExportCsv(dir.filePath("span.csv"), &error), qPrintable(error));
        QFile csv(dir.filePath("span.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QVERIFY(lines[0].startsWith("Time (UTC),Elapsed (s)"));
        QVERIFY(lines.size() > 5);
        QVERIFY(lines[1].split(',')[1] == "0.000");
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
