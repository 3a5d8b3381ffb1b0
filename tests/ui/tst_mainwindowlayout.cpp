#include "ui/MainWindowLayout.h"

#include <QSet>
#include <QTest>

using L = MainWindowLayout;

class TestMainWindowLayout : public QObject {
    Q_OBJECT
private slots:
    void inventory() {
        QSet<QString> names;
        for (int i = 0; i < L::ControlCount; ++i)
            names.insert(QString::fromLatin1(L::DesignOf(L::Control(i)).name));
        QCOMPARE(names.size(), int(L::ControlCount));
        QCOMPARE(QString(L::DesignOf(L::myHeaderCanvas).name), QString("myHeaderCanvas"));
        QCOMPARE(QString(L::DesignOf(L::VoltmeterOffset).name), QString("VoltmeterOffset"));
        QCOMPARE(QString(L::DesignOf(L::CounterTimerPulseCount).name), QString("CounterTimerPulseCount"));
        QCOMPARE(QString(L::DesignOf(L::PowerSupplyActualPower).name), QString("PowerSupplyActualPower"));
        QCOMPARE(QString(L::DesignOf(L::FirmwareUpdateButton).name), QString("FirmwareUpdateButton"));
        QCOMPARE(L::DesignOf(L::SerialPortPopup).rect, QRect(108, 68, 192, 20));
        QCOMPARE(L::DesignOf(L::PowerSupplyMaxCurrent).rect, QRect(283, 615, 85, 32));
        QCOMPARE(L::DesignOf(L::Line12).rect, QRect(250, 310, L::kLineThickness, 164));
        QCOMPARE(L::DesignOf(L::CounterTimerThresholdUnitsLabel).fontSize, 18.0);
    }

    void sections_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("band");
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("hV");
        QTest::addColumn<int>("hC");
        QTest::addColumn<int>("hP");
        QTest::addColumn<int>("yV");
        QTest::addColumn<int>("voltmeterTitle");
        QTest::addColumn<int>("counterTitle");
        QTest::addColumn<int>("powerTitle");
        // clang-format off
        QTest::newRow("600")           << 600 << false << -139 << 111 << 189 << 156 << 102 << 104 << 215 << 406;
        QTest::newRow("735")           << 735 << false <<   -4 << 156 << 234 << 201 << 102 << 104 << 260 << 496;
        QTest::newRow("800")           << 800 << false <<   61 << 177 << 255 << 224 << 102 << 114 << 291 << 548;
        QTest::newRow("600 with band") << 600 << true  << -169 << 101 << 179 << 146 << 132 << 134 << 235 << 416;
        QTest::newRow("735 with band") << 735 << true  <<  -34 << 146 << 224 << 191 << 132 << 134 << 280 << 506;
        QTest::newRow("800 with band") << 800 << true  <<   31 << 167 << 245 << 214 << 132 << 139 << 306 << 553;
        QTest::newRow("r = 2")         << 741 << false <<    2 << 157 << 236 << 204 << 102 << 104 << 261 << 499;
        QTest::newRow("r = -2")        << 737 << false <<   -2 << 157 << 234 << 202 << 102 << 104 << 261 << 497;
        // clang-format on
    }
    void sections() {
        QFETCH(int, height);
        QFETCH(bool, band);
        QFETCH(int, extra);
        QFETCH(int, hV);
        QFETCH(int, hC);
        QFETCH(int, hP);
        QFETCH(int, yV);
        QFETCH(int, voltmeterTitle);
        QFETCH(int, counterTitle);
        QFETCH(int, powerTitle);

        const L l = L::Compute(height, band);
        QCOMPARE(l.ExtraHeight(), extra);
        QCOMPARE(l.Voltmeter().height, hV);
        QCOMPARE(l.CounterTimer().height, hC);
        QCOMPARE(l.PowerSupply().height, hP);
        QCOMPARE(hV + hC + hP, 595 + extra);
        QCOMPARE(l.Voltmeter().top, yV);
        QCOMPARE(l.CounterTimer().top, yV + hV + 2);
        QCOMPARE(l.PowerSupply().top, yV + hV + 2 + hC + 2);
        QCOMPARE(l.PowerSupply().top + l.PowerSupply().height, height - 38);

        QCOMPARE(l.Of(L::VoltmeterLabel).top, voltmeterTitle);
        QCOMPARE(l.Of(L::CounterTimerLabel).top, counterTitle);
        QCOMPARE(l.Of(L::PowerSupplyLabel).top, powerTitle);

        // Titles shrink with their sections and never grow.
        QCOMPARE(l.Of(L::VoltmeterLabel).fontSize, 34 * std::min(1.0, hV / 157.0));
        QCOMPARE(l.Of(L::CounterTimerLabel).fontSize, 34 * std::min(1.0, hC / 235.0));
        QCOMPARE(l.Of(L::PowerSupplyLabel).fontSize, 34 * std::min(1.0, hP / 203.0));

        const int e = band ? 90 : 60;
        QCOMPARE(l.ContentOrigin(), e);
        for (L::Control c :
             {L::DeviceLabel, L::SerialPortPopup, L::RescanButton, L::BlinkButton, L::CalculationsButton})
            QCOMPARE(l.Of(c).top, e + 10);
        QCOMPARE(l.Of(L::Line1).top, e + 40);
        QCOMPARE(l.Of(L::DisconnectHeaderCanvas).placed, band);
        if (band)
            QCOMPARE(l.Of(L::DisconnectHeaderCanvas).top, 60);

        // The footer stays at the bottom whatever the band does.
        QCOMPARE(l.Of(L::Line8).top, height - 38);
        for (L::Control c : {L::BWLogoCanvas, L::FirmwareVersionString, L::FirmwareUpdateButton})
            QCOMPARE(l.Of(c).top, height - 26);
        QVERIFY(!l.Of(L::myHeaderCanvas).placed);
    }

    void titleScaleAtMinimum() {
        const L l = L::Compute(600, false);
        QVERIFY(qAbs(l.Voltmeter().scale - 0.707) < 0.001);
        QVERIFY(qAbs(l.CounterTimer().scale - 0.804) < 0.001);
        QVERIFY(qAbs(l.PowerSupply().scale - 0.768) < 0.001);
        QCOMPARE(l.Voltmeter().gap, 8);
        QCOMPARE(l.CounterTimer().gap, 10);
        QCOMPARE(l.PowerSupply().gap, 9);
    }

    void noControlGrowsAtMaximum() {
        const L l = L::Compute(800, false);
        QCOMPARE(l.Voltmeter().scale, 1.0);
        QCOMPARE(l.Of(L::VoltmeterLabel).height, 35);
        QCOMPARE(l.Of(L::VoltmeterOffset).height, 32);
        QCOMPARE(l.Of(L::VoltmeterOffset).fontSize, 20.0);
        QCOMPARE(l.Of(L::CounterTimerFrequency).height, 24);
        QCOMPARE(l.Of(L::CounterTimerFrequency).fontSize, 16.0);
        QCOMPARE(l.Of(L::PowerSupplyLabel).height, 42);
        QCOMPARE(l.Of(L::PowerSupplyOutputCurrent).height, 32);
    }

    // Every control of the three sections at the design height, worked out by hand.
    void placementsAtDesignHeight_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("height");
        // clang-format off
        QTest::newRow("VoltmeterLabel")          << int(L::VoltmeterLabel)          << 104 << 34;
        QTest::newRow("VoltmeterVoltageLabel")   << int(L::VoltmeterVoltageLabel)   << 150 << 27;
        QTest::newRow("VoltmeterMinLabel")       << int(L::VoltmeterMinLabel)       << 150 << 27;
        QTest::newRow("VoltmeterOffset")         << int(L::VoltmeterOffset)         << 189 << 31;
        QTest::newRow("VoltmeterVoltage")        << int(L::VoltmeterVoltage)        << 191 << 27;
        QTest::newRow("Label1")                  << int(L::Label1)                  << 191 << 27;
        QTest::newRow("VoltmeterResultMax")      << int(L::VoltmeterResultMax)      << 191 << 27;
        QTest::newRow("VoltmeterOffsetSetButton")<< int(L::VoltmeterOffsetSetButton)<< 226 << 20;
        QTest::newRow("VoltmeterMaxMinReset")    << int(L::VoltmeterMaxMinResetButton) << 226 << 20;
        QTest::newRow("Line5")                   << int(L::Line5)                   << 150 << 96;
        QTest::newRow("Line6")                   << int(L::Line6)                   << 258 << 2;
        QTest::newRow("CounterTimerLabel")       << int(L::CounterTimerLabel)       << 260 << 34;
        QTest::newRow("Frequency caption")       << int(L::CounterTimerFrequencyLabel) << 306 << 23;
        QTest::newRow("Frequency readout")       << int(L::CounterTimerFrequency)   << 306 << 23;
        QTest::newRow("Period")                  << int(L::CounterTimerPeriod)      << 331 << 23;
        QTest::newRow("Pulse width high")        << int(L::CounterTimerPulseWidthHigh) << 356 << 23;
        QTest::newRow("Pulse width low")         << int(L::CounterTimerPulseWidthLow) << 381 << 23;
        QTest::newRow("Duty cycle")              << int(L::CounterTimerDutyCycle)   << 406 << 23;
        QTest::newRow("Pulse count caption")     << int(L::CounterTimerPulseCountLabel) << 431 << 23;
        QTest::newRow("Pulse count reset")       << int(L::CounterTimerPulseCountResetButton) << 456 << 20;
        QTest::newRow("Line12")                  << int(L::Line12)                  << 306 << 170;
        QTest::newRow("Threshold")               << int(L::CounterTimerThreshold)   << 362 << 31;
        QTest::newRow("Threshold caption")       << int(L::CounterTimerThresholdLabel) << 364 << 27;
        QTest::newRow("Threshold units")         << int(L::CounterTimerThresholdUnitsLabel) << 364 << 27;
        QTest::newRow("State caption")           << int(L::CounterTimerStateLabel)  << 396 << 23;
        QTest::newRow("State")                   << int(L::CounterTimerState)       << 396 << 23;
        QTest::newRow("Line7")                   << int(L::Line7)                   << 494 << 2;
        QTest::newRow("PowerSupplyLabel")        << int(L::PowerSupplyLabel)        << 496 << 41;
        QTest::newRow("PowerSupplyOn")           << int(L::PowerSupplyOn)           << 510 << 20;
        QTest::newRow("PowerSupplyMessage")      << int(L::PowerSupplyMessage)      << 507 << 23;
        QTest::newRow("ConstantUnitLabel")       << int(L::ConstantUnitLabel)       << 542 << 20;
        QTest::newRow("Output caption")          << int(L::PowerSupplyOutputLabel)  << 542 << 27;
        QTest::newRow("Actual caption")          << int(L::PowerSupplyActualLabel)  << 542 << 27;
        QTest::newRow("Output voltage")          << int(L::PowerSupplyOutputVoltage) << 581 << 31;
        QTest::newRow("Max voltage")             << int(L::PowerSupplyMaxVoltage)   << 581 << 31;
        QTest::newRow("Voltage caption")         << int(L::PowerSupplyVoltageLabel) << 583 << 27;
        QTest::newRow("Actual voltage")          << int(L::PowerSupplyActualVoltage) << 583 << 27;
        QTest::newRow("Output current")          << int(L::PowerSupplyOutputCurrent) << 618 << 31;
        QTest::newRow("Actual current")          << int(L::PowerSupplyActualCurrent) << 620 << 27;
        QTest::newRow("Power caption")           << int(L::PowerSupplyPowerLabel)   << 655 << 27;
        QTest::newRow("Actual power")            << int(L::PowerSupplyActualPower)  << 655 << 27;
        QTest::newRow("Line8")                   << int(L::Line8)                   << 697 << 2;
        QTest::newRow("BWLogoCanvas")            << int(L::BWLogoCanvas)            << 709 << 20;
        // clang-format on
    }
    void placementsAtDesignHeight() {
        QFETCH(int, control);
        QFETCH(int, top);
        QFETCH(int, height);
        const L l = L::Compute(L::kDesignHeight, false);
        const L::Placement& p = l.Of(L::Control(control));
        QVERIFY(p.placed);
        QCOMPARE(p.top, top);
        QCOMPARE(p.height, height);
    }

    // The band takes its 30 pixels from the sections: everything moves down, the footer stays.
    void bandShiftsContent() {
        const L without = L::Compute(L::kDesignHeight, false);
        const L with = L::Compute(L::kDesignHeight, true);
        QCOMPARE(with.Of(L::SerialPortPopup).top - without.Of(L::SerialPortPopup).top, 30);
        QCOMPARE(with.Voltmeter().top - without.Voltmeter().top, 30);
        QCOMPARE(with.Voltmeter().height + with.CounterTimer().height + with.PowerSupply().height,
                 without.Voltmeter().height + without.CounterTimer().height + without.PowerSupply().height -
                     30);
        QCOMPARE(with.Of(L::BWLogoCanvas).top, without.Of(L::BWLogoCanvas).top);
    }

    // Controls never reach the next separator, even at the smallest height.
    void sectionsHoldTheirControls_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("band");
        for (int h : {600, 650, 735, 800})
            for (bool band : {false, true})
                QTest::addRow("%d%s", h, band ? " band" : "") << h << band;
    }
    void sectionsHoldTheirControls() {
        QFETCH(int, height);
        QFETCH(bool, band);
        const L l = L::Compute(height, band);
        QVERIFY(l.Of(L::VoltmeterOffsetSetButton).top + 20 <= l.Of(L::Line6).top);
        QVERIFY(l.Of(L::Line6).top + 2 <= l.Of(L::CounterTimerFrequencyLabel).top);
        QVERIFY(l.Of(L::CounterTimerPulseCountResetButton).top + 20 <= l.Of(L::Line7).top);
        QVERIFY(l.Of(L::CounterTimerStateLabel).top + l.Of(L::CounterTimerStateLabel).height <=
                l.Of(L::Line7).top);
        QVERIFY(l.Of(L::PowerSupplyActualPower).top + l.Of(L::PowerSupplyActualPower).height <=
                l.Of(L::Line8).top);
    }
};

QTEST_APPLESS_MAIN(TestMainWindowLayout)
#include "tst_mainwindowlayout.moc"
