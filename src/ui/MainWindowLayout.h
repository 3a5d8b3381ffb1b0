#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <cstddef>

// The main window's control inventory and its vertical layout as plain values, so that the
// figures can be checked without a window. Horizontal positions and widths never change; only
// tops, heights and font sizes follow the window's height and the lost-contact band.
class MainWindowLayout {
public:
    enum Control {
        myHeaderCanvas,
        DisconnectHeaderCanvas,
        DeviceLabel,
        SerialPortPopup,
        RescanButton,
        BlinkButton,
        CalculationsButton,
        Line1,
        VoltmeterLabel,
        VoltmeterVoltageLabel,
        VoltmeterOffsetLabel,
        VoltmeterResultLabel,
        VoltmeterMaxLabel,
        VoltmeterMinLabel,
        VoltmeterVoltage,
        Label1,
        VoltmeterOffset,
        Label45,
        VoltmeterResult,
        VoltmeterResultMax,
        VoltmeterResultMin,
        VoltmeterOffsetSetButton,
        VoltmeterOffsetResetButton,
        VoltmeterMaxMinResetButton,
        Line5,
        Line6,
        CounterTimerLabel,
        CounterTimerThresholdLabel,
        CounterTimerThreshold,
        CounterTimerThresholdUnitsLabel,
        CounterTimerStateLabel,
        CounterTimerState,
        Line12,
        CounterTimerFrequencyLabel,
        CounterTimerFrequency,
        CounterTimerPeriodLabel,
        CounterTimerPeriod,
        CounterTimerPulseWidthHighLabel,
        CounterTimerPulseWidthHigh,
        CounterTimerPulseWidthLowLabel,
        CounterTimerPulseWidthLow,
        CounterTimerDutyCycleLabel,
        CounterTimerDutyCycle,
        CounterTimerPulseCountLabel,
        CounterTimerPulseCount,
        CounterTimerPulseCountResetButton,
        Line7,
        PowerSupplyLabel,
        PowerSupplyOn,
        PowerSupplyMessage,
        ConstantUnitLabel,
        PowerSupplyOutputLabel,
        PowerSupplyMaxLabel,
        PowerSupplyActualLabel,
        PowerSupplyVoltageLabel,
        PowerSupplyOutputVoltage,
        PowerSupplyMaxVoltage,
        PowerSupplyActualVoltage,
        PowerSupplyCurrentLabel,
        PowerSupplyOutputCurrent,
        PowerSupplyMaxCurrent,
        PowerSupplyActualCurrent,
        PowerSupplyPowerLabel,
        PowerSupplyActualPower,
        Line8,
        BWLogoCanvas,
        FirmwareVersionString,
        FirmwareUpdateButton,
        ControlCount
    };

    enum class Kind { Canvas, Label, PopupMenu, PushButton, CheckBox, Line, Readout, Entry };

    // Horizontal alignment of a caption or value.
    enum class Align { Left, Center, Right };

    // One row of the inventory. For lines, `rect` holds the line's bounding box: a horizontal
    // line is `width` long and as high as the stroke, a vertical one the other way round.
    struct Design {
        const char* name;
        Kind kind;
        QRect rect;
        const char* text;
        double fontSize; // 0: the system's default size
        Align align;
    };

    // Where Resize puts one control. `placed` is false for controls Resize leaves alone.
    struct Placement {
        bool placed = false;
        int top = 0;
        int height = 0;
        double fontSize = 0; // 0: leave the font size alone
    };

    struct Section {
        int top = 0;
        int height = 0;
        double scale = 1;
        int gap = 12;
    };

    static constexpr int kWidth = 565;
    static constexpr int kDesignHeight = 735;
    static constexpr int kMinimumHeight = 600;
    static constexpr int kMaximumHeight = 800;
    static constexpr int kHeaderHeight = 60;
    static constexpr int kBandHeight = 30;
    static constexpr int kLineThickness = 2;

    static const Design& DesignOf(Control control);
    // The control's text as shown, in the user's language.
    static QString TextOf(const Design& design);
    // True for the controls whose font size SizeControls changes (labels and text fields).
    static bool TakesFontSize(Kind kind);

    // The whole vertical layout for a window content height and the band's visibility.
    static MainWindowLayout Compute(int height, bool bandVisible);

    const Placement& Of(Control control) const { return mPlacements[std::size_t(control)]; }
    const Section& Voltmeter() const { return mVoltmeter; }
    const Section& CounterTimer() const { return mCounterTimer; }
    const Section& PowerSupply() const { return mPowerSupply; }
    int ContentOrigin() const { return mContentOrigin; }
    int ExtraHeight() const { return mExtra; }

private:
    void Place(int top, std::initializer_list<Control> controls);
    void Size(double height, double fontSize, std::initializer_list<Control> controls);
    void CenterOn(Control anchor, std::initializer_list<Control> controls);
    int Bottom(Control control) const;
    Placement& At(Control control) { return mPlacements[std::size_t(control)]; }
    void PlaceLine(Control line, int y);
    void PlaceVerticalLine(Control line, int y1, int y2);

    std::array<Placement, ControlCount> mPlacements{};
    Section mVoltmeter, mCounterTimer, mPowerSupply;
    int mContentOrigin = kHeaderHeight;
    int mExtra = 0;
};
