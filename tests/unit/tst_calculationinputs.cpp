// The runner's rules for the formula inputs' Min, Max and Default entries and for starting to
// send, in a session without an instrument.
#include "SimulatedBench.h"
#include "calc/CalculationValue.h"
#include "session/CalculationRunner.h"
#include "session/InstrumentSession.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Runner = CalculationRunner;
Q_DECLARE_METATYPE(Runner::InputEntry)
Q_DECLARE_METATYPE(Runner::EntryRefusal)
Q_DECLARE_METATYPE(Runner::SendRefusal)

class TestCalculationInputs : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<InstrumentSession> mSession;

private slots:
    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
        mSession = std::make_unique<InstrumentSession>([] { return QList<VendorDevice>(); });
    }

    void cleanup() {
        mSession.reset();
        mBench.reset();
    }

    // An input starts at Min 0, Max 10, Default 5 here; each edit is taken or refused whole.
    void editsOfAnInput_data() {
        QTest::addColumn<Runner::InputEntry>("entry");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Runner::EntryRefusal>("refusal");
        QTest::addColumn<float>("bound");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<float>("def");
        using E = Runner::InputEntry;
        using R = Runner::EntryRefusal;
        QTest::newRow("min taken") << E::Min << "en_US"
                                   << " 2.5 " << R::None << 0.0f << 2.5f << 10.0f << 5.0f;
        QTest::newRow("min equal to max") << E::Min << "en_US"
                                          << "10" << R::None << 0.0f << 10.0f << 10.0f << 5.0f;
        QTest::newRow("min above max") << E::Min << "en_US"
                                       << "10.5" << R::AboveMax << 10.0f << 0.0f << 10.0f << 5.0f;
        QTest::newRow("max taken") << E::Max << "en_US"
                                   << "-0" << R::None << 0.0f << 0.0f << 0.0f << 5.0f;
        QTest::newRow("max below min") << E::Max << "en_US"
                                       << "-1" << R::BelowMin << 0.0f << 0.0f << 10.0f << 5.0f;
        // A default is taken as typed; only Min and Max are held to each other.
        QTest::newRow("default outside") << E::Default << "en_US"
                                         << "20" << R::None << 0.0f << 0.0f << 10.0f << 20.0f;
        QTest::newRow("german decimal comma") << E::Max << "de_DE"
                                              << "7,25" << R::None << 0.0f << 0.0f << 7.25f << 5.0f;
        QTest::newRow("grouping refused") << E::Max << "en_US"
                                          << "1,000" << R::NotANumber << 0.0f << 0.0f << 10.0f << 5.0f;
        QTest::newRow("words refused") << E::Default << "en_US"
                                       << "five" << R::NotANumber << 0.0f << 0.0f << 10.0f << 5.0f;
        QTest::newRow("empty refused") << E::Min << "en_US"
                                       << "" << R::NotANumber << 0.0f << 0.0f << 10.0f << 5.0f;
        QTest::newRow("beyond a float") << E::Max << "en_US"
                                        << "1e39" << R::TooLarge << 0.0f << 0.0f << 10.0f << 5.0f;
    }
    void editsOfAnInput() {
        QFETCH(Runner::InputEntry, entry);
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(Runner::EntryRefusal, refusal);
        QFETCH(float, bound);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(float, def);
        Runner& runner = mSession->Calculations();
        CalculationValue input(QStringLiteral("Frequency"));
        input.SetMinValue(0.0f);
        input.SetMaxValue(10.0f);
        input.SetDefaultValue(5.0f);
        QVERIFY(!runner.IsSavePending());

        const Runner::EntryEdit edit = runner.EditInput(input, entry, typed, QLocale(locale));
        QCOMPARE(edit.refusal, refusal);
        if (refusal == Runner::EntryRefusal::AboveMax || refusal == Runner::EntryRefusal::BelowMin)
            QCOMPARE(edit.bound, bound);
        QCOMPARE(input.MinValue(), min);
        QCOMPARE(input.MaxValue(), max);
        QCOMPARE(input.DefaultValue(), def);
        // Only a taken edit is stored.
        QCOMPARE(runner.IsSavePending(), refusal == Runner::EntryRefusal::None);
    }

    void whySendingMayNotStart_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<Runner::SendRefusal>("refusal");
        QTest::newRow("no formula") << "" << Runner::SendRefusal::NoFormula;
        QTest::newRow("a result") << "2 * 3" << Runner::SendRefusal::None;
        QTest::newRow("no result") << "2 *" << Runner::SendRefusal::NoResult;
    }
    void whySendingMayNotStart() {
        QFETCH(QString, formula);
        QFETCH(Runner::SendRefusal, refusal);
        Runner& runner = mSession->Calculations();
        for (Runner::Section section : {Runner::Threshold, Runner::OutputVoltage, Runner::OutputCurrent}) {
            runner.SetFormula(section, formula);
            QCOMPARE(runner.WhyNotSendable(section), refusal);
            // Judged, not started: the section still sends nothing.
            QVERIFY(!runner.IsSending(section));
            if (refusal == Runner::SendRefusal::NoResult)
                QVERIFY(!runner.CalculationOf(section).ErrorMessage().isEmpty());
        }
    }

    // The formula is run when asked, not at the last tick: a formula typed a moment ago is judged
    // as it is now.
    void sendabilityFollowsANewFormulaAtOnce() {
        Runner& runner = mSession->Calculations();
        runner.SetFormula(Runner::OutputVoltage, "2 *");
        QCOMPARE(runner.WhyNotSendable(Runner::OutputVoltage), Runner::SendRefusal::NoResult);
        runner.SetFormula(Runner::OutputVoltage, "2 * 4");
        QCOMPARE(runner.WhyNotSendable(Runner::OutputVoltage), Runner::SendRefusal::None);
        QVERIFY(runner.CalculationOf(Runner::OutputVoltage).ResultIsValid());
    }
};

QTEST_MAIN(TestCalculationInputs)
#include "tst_calculationinputs.moc"
