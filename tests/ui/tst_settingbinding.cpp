#include "SimulatedBench.h"
#include "WindowOnSession.h"
#include "session/CalculationRunner.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "ui/CustomTextField.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QTest>

#include <memory>

namespace {

// The command the instrument hears for a value of a setting.
QString CommandFor(InstrumentSetting::Id id, float value) {
    const QString number = QString::number(double(value), 'f', 2);
    return (id == InstrumentSetting::Threshold ? QStringLiteral("D") : QStringLiteral("V")) + number;
}

} // namespace

// The settings live in the session; the window's fields bind to them. Whoever changes a setting
// (the user in the window, a formula, a direct call on the session), the instrument hears it and
// the field shows it, through hand-backs and let-go alike.
class TestSettingBinding : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<WindowOnSession> mWindow;
    SimulatorThread* mSim = nullptr;

    MainWindow* Connected() {
        mSim = mBench->AddSimulator();
        mWindow = std::make_unique<WindowOnSession>([this] { return mBench->Devices(); });
        MainWindow* w = mWindow->Window();
        w->show();
        if (!QTest::qWaitFor(
                [w] { return w->PowerSupplyOn->isEnabled() && !w->currentSerialNumber().isEmpty(); }, 5000))
            return nullptr;
        return w;
    }

    static CustomTextField* FieldOf(MainWindow* w, InstrumentSetting::Id id) {
        switch (id) {
        case InstrumentSetting::Threshold:
            return w->CounterTimerThreshold;
        case InstrumentSetting::VoltmeterOffset:
            return w->VoltmeterOffset;
        case InstrumentSetting::OutputCurrent:
            return w->PowerSupplyOutputCurrent;
        case InstrumentSetting::MaxVoltage:
            return w->PowerSupplyMaxVoltage;
        case InstrumentSetting::MaxCurrent:
            return w->PowerSupplyMaxCurrent;
        case InstrumentSetting::OutputVoltage:
        case InstrumentSetting::Count:
            break;
        }
        return w->PowerSupplyOutputVoltage;
    }

    static CalculationRunner::Section SectionOf(InstrumentSetting::Id id) {
        return id == InstrumentSetting::Threshold ? CalculationRunner::Threshold
                                                  : CalculationRunner::OutputVoltage;
    }

    // Types `value` into the field and presses Return, as the user does.
    static void Type(CustomTextField* field, float value) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::number(double(value), 'f', 2));
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Waits until the instrument has heard `command` after position `from` of its record.
    bool Hears(const QString& command, qsizetype from) const {
        return QTest::qWaitFor(
            [this, command, from] { return mSim->ReceivedCommands().mid(from).contains(command); }, 3000);
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
        MessageBox::SetPresenter(qApp, [](QWidget*, const QString&) {});
    }

    void cleanup() {
        mWindow.reset();
        mBench.reset();
        mSim = nullptr;
        MessageBox::SetPresenter(qApp, {});
    }

    void whoeverSetsItTheFieldShowsIt_data() {
        QTest::addColumn<InstrumentSetting::Id>("id");
        QTest::addColumn<QString>("by");
        QTest::addColumn<float>("byHand");
        QTest::addColumn<float>("value");
        for (const auto& [id, name, byHand, value] :
             {std::tuple{InstrumentSetting::OutputVoltage, "output voltage", 2.5f, 3.3f},
              std::tuple{InstrumentSetting::Threshold, "threshold", 2.0f, 2.75f}}) {
            for (const char* by : {"window", "formula", "session"})
                QTest::addRow("%s by the %s", name, by) << id << QString(by) << byHand << value;
        }
    }
    void whoeverSetsItTheFieldShowsIt() {
        QFETCH(InstrumentSetting::Id, id);
        QFETCH(QString, by);
        QFETCH(float, byHand);
        QFETCH(float, value);
        MainWindow* w = Connected();
        QVERIFY(w);
        InstrumentSession& session = w->Session();
        CalculationRunner& runner = session.Calculations();
        CustomTextField* field = FieldOf(w, id);
        const InstrumentSetting& setting = session.Setting(id);

        // The user's own value first.
        qsizetype from = mSim->ReceivedCommands().size();
        Type(field, byHand);
        QVERIFY(Hears(CommandFor(id, byHand), from));
        QCOMPARE(setting.Value(), byHand);

        from = mSim->ReceivedCommands().size();
        if (by == "window") {
            Type(field, value);
        } else if (by == "formula") {
            runner.SetFormula(SectionOf(id), QString::number(double(value)));
            runner.SetSending(SectionOf(id), true);
            QVERIFY(!field->isEnabled());
        } else {
            session.Set(id, value);
        }
        QVERIFY2(Hears(CommandFor(id, value), from),
                 qPrintable(mSim->ReceivedCommands().mid(from).join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(field->CurrentValue(), value, 2000);
        QCOMPARE(setting.Value(), value);

        // Hand-back: a formula's value gives way to the one set by hand; anything else stays.
        const float kept = by == "formula" ? byHand : value;
        from = mSim->ReceivedCommands().size();
        runner.SetSending(SectionOf(id), false);
        QVERIFY(field->isEnabled());
        QCOMPARE(field->CurrentValue(), kept);
        QCOMPARE(setting.Value(), kept);
        if (by == "formula") {
            QVERIFY(Hears(CommandFor(id, byHand), from));
            QTest::qWait(3 * CalculationRunner::kRunInterval);
            QVERIFY(!mSim->ReceivedCommands().mid(from).contains(CommandFor(id, value)));
        }

        // Let-go: the default, in the session and in the field; the next connection sends it.
        session.LetGo();
        QCOMPARE(setting.Value(), setting.Default());
        QCOMPARE(field->CurrentValue(), setting.Default());
        QCOMPARE(field->text(), field->CurrentValueString());
        QTRY_VERIFY_WITH_TIMEOUT(!session.IsPortOpen(), 3000);
        from = mSim->ReceivedCommands().size();
        session.Connect(mSim->SlavePath());
        QVERIFY(Hears(CommandFor(id, setting.Default()), from));
        QVERIFY(!mSim->ReceivedCommands().mid(from).contains(CommandFor(id, kept)));
        QCOMPARE(field->CurrentValue(), setting.Default());
    }

    // A lower maximum brings the output down at once, whoever lowered it and whoever drives the
    // output; the output field's limit follows.
    void lowerMaximumBringsTheOutputDown_data() {
        QTest::addColumn<bool>("formula");
        QTest::newRow("output set by hand") << false;
        QTest::newRow("output driven by a formula") << true;
    }
    void lowerMaximumBringsTheOutputDown() {
        QFETCH(bool, formula);
        MainWindow* w = Connected();
        QVERIFY(w);
        InstrumentSession& session = w->Session();
        CalculationRunner& runner = session.Calculations();
        Type(w->PowerSupplyMaxVoltage, 10.0f);
        Type(w->PowerSupplyOutputVoltage, 8.0f);
        QVERIFY(Hears("V8.00", 0));
        if (formula) {
            runner.SetFormula(CalculationRunner::OutputVoltage, "9");
            runner.SetSending(CalculationRunner::OutputVoltage, true);
            QVERIFY(Hears("V9.00", 0));
        }

        qsizetype from = mSim->ReceivedCommands().size();
        session.SetMaxVoltage(6.0f);
        QVERIFY(Hears("V6.00", from));
        QCOMPARE(w->PowerSupplyMaxVoltage->CurrentValue(), 6.0f);
        QCOMPARE(w->PowerSupplyOutputVoltage->MaxValue(), 6.0f);
        QCOMPARE(w->PowerSupplyOutputVoltage->CurrentValue(), 6.0f);
        QCOMPARE(session.Setting(InstrumentSetting::OutputVoltage).Maximum(), 6.0f);
        QCOMPARE(session.Setting(InstrumentSetting::OutputVoltage).ManualValue(), 6.0f);

        // Nothing goes out above the new maximum afterwards, from a formula or by hand.
        QTest::qWait(3 * CalculationRunner::kRunInterval);
        session.SetOutputVoltage(7.0f);
        QTest::qWait(3 * CalculationRunner::kRunInterval);
        const QStringList after = mSim->ReceivedCommands().mid(from);
        for (const QString& command : after) {
            if (command.startsWith('V'))
                QVERIFY2(command.mid(1).toDouble() <= 6.0, qPrintable(after.join(' ')));
        }
        if (formula) {
            runner.SetSending(CalculationRunner::OutputVoltage, false);
            QCOMPARE(w->PowerSupplyOutputVoltage->CurrentValue(), 6.0f);
        }
        QCOMPARE(session.Setting(InstrumentSetting::OutputVoltage).Value(), 6.0f);
    }

    // Text being typed when the instrument is let go of is dropped: leaving the field afterwards
    // must not bring it back as a setting.
    void letGoDropsTextBeingTyped() {
        MainWindow* w = Connected();
        QVERIFY(w);
        CustomTextField* field = w->PowerSupplyOutputVoltage;
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "4.5");
        w->Session().LetGo();
        QCOMPARE(field->text(), field->CurrentValueString());
        field->clearFocus();
        QCOMPARE(w->Session().Setting(InstrumentSetting::OutputVoltage).Value(), 1.0f);
        QCOMPARE(field->CurrentValue(), 1.0f);
    }
};

QTEST_MAIN(TestSettingBinding)
#include "tst_settingbinding.moc"
