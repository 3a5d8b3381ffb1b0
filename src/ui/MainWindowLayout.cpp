/*
 * Turns a fixed inventory of the main window's controls into vertical placements for a given
 * content height and band visibility. Compute starts every control at its design top, height and
 * font, places the header row, splits the remaining height among the voltmeter, counter/timer and
 * power supply sections, then lays out each section from top to bottom with Place, Size and
 * CenterOn. The order of calls matters within a section. A control is sized before Bottom or
 * CenterOn reads its height, and each row's top comes from the bottom of the row above. Sections
 * shrink their heights, fonts and gaps when short; when tall they keep scale 1 and move their
 * content down by half the surplus.
 */
#include "ui/MainWindowLayout.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

using K = MainWindowLayout::Kind;
using A = MainWindowLayout::Align;
using L = MainWindowLayout;

// Stroke thickness of the separator lines; horizontal lines use it as the height of their design
// rect and vertical ones as the width.
constexpr int T = MainWindowLayout::kLineThickness;

// One row per MainWindowLayout::Control, in the enumeration's order.
// clang-format off
const MainWindowLayout::Design kInventory[] = {
    {"myHeaderCanvas", K::Canvas, {0, 0, 565, 60}, "", 0, A::Left},
    {"DisconnectHeaderCanvas", K::Canvas, {0, -72, 565, 30}, "", 0, A::Left},
    {"DeviceLabel", K::Label, {20, 68, 83, 20}, "Wrenbox", 0, A::Right},
    {"SerialPortPopup", K::PopupMenu, {108, 68, 192, 20}, "", 0, A::Left},
    {"RescanButton", K::PushButton, {310, 68, 65, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Rescan"), 0, A::Center},
    {"BlinkButton", K::PushButton, {381, 68, 57, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Blink"), 0, A::Center},
    {"CalculationsButton", K::PushButton, {443, 68, 102, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Calculations"), 0, A::Center},
    {"Line1", K::Line, {0, 101, 565, T}, "", 0, A::Left},
    {"VoltmeterLabel", K::Label, {20, 104, 200, 35}, QT_TRANSLATE_NOOP("MainWindowLayout", "Voltmeter"), 34, A::Left},
    {"VoltmeterVoltageLabel", K::Label, {37, 158, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Voltage"), 20, A::Center},
    {"VoltmeterOffsetLabel", K::Label, {153, 158, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Offset"), 20, A::Center},
    {"VoltmeterResultLabel", K::Label, {269, 158, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Result"), 20, A::Center},
    {"VoltmeterMaxLabel", K::Label, {368, 158, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Max"), 20, A::Center},
    {"VoltmeterMinLabel", K::Label, {457, 158, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Min"), 20, A::Center},
    {"VoltmeterVoltage", K::Readout, {37, 193, 85, 24}, "---", 20, A::Center},
    {"Label1", K::Label, {122, 182, 20, 39}, "+", 28, A::Center},
    {"VoltmeterOffset", K::Entry, {153, 190, 85, 32}, "0.000", 20, A::Center},
    {"Label45", K::Label, {249, 182, 20, 39}, "=", 28, A::Center},
    {"VoltmeterResult", K::Readout, {269, 193, 85, 24}, "---", 20, A::Center},
    {"VoltmeterResultMax", K::Readout, {368, 193, 85, 24}, "---", 20, A::Center},
    {"VoltmeterResultMin", K::Readout, {457, 193, 85, 24}, "---", 20, A::Center},
    {"VoltmeterOffsetSetButton", K::PushButton, {149, 229, 37, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Set"), 0, A::Center},
    {"VoltmeterOffsetResetButton", K::PushButton, {190, 229, 52, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Reset"), 0, A::Center},
    {"VoltmeterMaxMinResetButton", K::PushButton, {426, 229, 52, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Reset"), 0, A::Center},
    {"Line5", K::Line, {357, 155, T, 100}, "", 0, A::Left},
    {"Line6", K::Line, {0, 267, 565, T}, "", 0, A::Left},
    {"CounterTimerLabel", K::Label, {20, 276, 237, 35}, QT_TRANSLATE_NOOP("MainWindowLayout", "Counter Timer"), 34, A::Left},
    {"CounterTimerThresholdLabel", K::Label, {-4, 370, 125, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Threshold"), 20, A::Right},
    {"CounterTimerThreshold", K::Entry, {132, 369, 85, 32}, "1.70", 20, A::Center},
    {"CounterTimerThresholdUnitsLabel", K::Label, {220, 368, 20, 31}, "V", 18, A::Left},
    {"CounterTimerStateLabel", K::Label, {-4, 404, 125, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "State:"), 16, A::Right},
    {"CounterTimerState", K::Label, {132, 404, 81, 24}, "---", 16, A::Left},
    {"Line12", K::Line, {250, 310, T, 164}, "", 0, A::Left},
    {"CounterTimerFrequencyLabel", K::Label, {255, 305, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Frequency:"), 16, A::Right},
    {"CounterTimerFrequency", K::Readout, {401, 305, 147, 24}, "---", 16, A::Left},
    {"CounterTimerPeriodLabel", K::Label, {255, 330, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Period:"), 16, A::Right},
    {"CounterTimerPeriod", K::Readout, {401, 332, 147, 22}, "---", 16, A::Left},
    {"CounterTimerPulseWidthHighLabel", K::Label, {255, 355, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Pulse Width High:"), 16, A::Right},
    {"CounterTimerPulseWidthHigh", K::Readout, {401, 357, 147, 22}, "---", 16, A::Left},
    {"CounterTimerPulseWidthLowLabel", K::Label, {255, 380, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Pulse Width Low:"), 16, A::Right},
    {"CounterTimerPulseWidthLow", K::Readout, {401, 382, 147, 22}, "---", 16, A::Left},
    {"CounterTimerDutyCycleLabel", K::Label, {255, 405, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Duty Cycle:"), 16, A::Right},
    {"CounterTimerDutyCycle", K::Readout, {401, 407, 147, 22}, "---", 16, A::Left},
    {"CounterTimerPulseCountLabel", K::Label, {255, 431, 140, 24}, QT_TRANSLATE_NOOP("MainWindowLayout", "Pulse Count:"), 16, A::Right},
    {"CounterTimerPulseCount", K::Readout, {401, 433, 147, 22}, "---", 16, A::Left},
    {"CounterTimerPulseCountResetButton", K::PushButton, {401, 457, 52, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Reset"), 0, A::Center},
    {"Line7", K::Line, {0, 486, 565, T}, "", 0, A::Left},
    {"PowerSupplyLabel", K::Label, {24, 493, 217, 42}, QT_TRANSLATE_NOOP("MainWindowLayout", "Power Supply"), 34, A::Left},
    {"PowerSupplyOn", K::CheckBox, {240, 509, 51, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "ON"), 0, A::Left},
    {"PowerSupplyMessage", K::Label, {303, 509, 245, 20}, "", 16, A::Left},
    {"ConstantUnitLabel", K::Label, {24, 547, 152, 20}, "", 10, A::Left},
    {"PowerSupplyOutputLabel", K::Label, {194, 540, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Output"), 20, A::Center},
    {"PowerSupplyMaxLabel", K::Label, {283, 540, 85, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Max"), 20, A::Center},
    {"PowerSupplyActualLabel", K::Label, {372, 540, 123, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Actual"), 20, A::Center},
    {"PowerSupplyVoltageLabel", K::Label, {89, 576, 94, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Voltage"), 20, A::Right},
    {"PowerSupplyOutputVoltage", K::Entry, {194, 575, 85, 32}, "1.00", 20, A::Center},
    {"PowerSupplyMaxVoltage", K::Entry, {283, 575, 85, 32}, "5.00", 20, A::Center},
    {"PowerSupplyActualVoltage", K::Readout, {372, 578, 123, 24}, "---", 20, A::Center},
    {"PowerSupplyCurrentLabel", K::Label, {89, 616, 94, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Current"), 20, A::Right},
    {"PowerSupplyOutputCurrent", K::Entry, {194, 615, 85, 32}, "1.50", 20, A::Center},
    {"PowerSupplyMaxCurrent", K::Entry, {283, 615, 85, 32}, "1.50", 20, A::Center},
    {"PowerSupplyActualCurrent", K::Readout, {372, 618, 123, 24}, "---", 20, A::Center},
    {"PowerSupplyPowerLabel", K::Label, {89, 653, 94, 28}, QT_TRANSLATE_NOOP("MainWindowLayout", "Power"), 20, A::Right},
    {"PowerSupplyActualPower", K::Readout, {372, 658, 123, 24}, "---", 20, A::Center},
    {"Line8", K::Line, {0, 695, 565, T}, "", 0, A::Left},
    {"BWLogoCanvas", K::Canvas, {10, 705, 113, 20}, "", 0, A::Left},
    {"FirmwareVersionString", K::Label, {134, 705, 325, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Firmware v0.0.0"), 0, A::Right},
    {"FirmwareUpdateButton", K::PushButton, {467, 705, 80, 20}, QT_TRANSLATE_NOOP("MainWindowLayout", "Update"), 0, A::Center},
};
// clang-format on
static_assert(std::size(kInventory) == std::size_t(MainWindowLayout::ControlCount));

// Products of a size and a scale that are whole numbers in exact arithmetic must not lose a pixel
// to binary rounding, so truncation allows for a tiny error.
int Truncate(double x) {
    // A product such as 35 * s that should come out at 30 but lands just under it still truncates
    // to 30; the nudge points away from zero so negative values behave the same.
    return int(std::trunc(x + (x >= 0 ? 1e-9 : -1e-9)));
}

// std::round sends halves away from zero: 193.5 becomes 194 and -2.5 becomes -3.
int RoundAway(double x) {
    return int(std::round(x));
}

MainWindowLayout::Section MakeSection(int height, int nominal) {
    MainWindowLayout::Section s;
    s.height = height;
    s.scale = std::min(1.0, double(height) / nominal);
    s.gap = RoundAway(12 * s.scale);
    return s;
}

} // namespace

// An empty text gives a null QString without a lookup. Other texts are looked up in the context
// that QT_TRANSLATE_NOOP marks them with; unmarked ones such as "---" or "+" come back unchanged
// when no translation exists.
QString MainWindowLayout::TextOf(const Design& design) {
    if (*design.text == 0)
        return QString();
    return QCoreApplication::translate("MainWindowLayout", design.text);
}

// The row is found by the enumerator's value, so the table must stay in the enumeration's order;
// the static_assert checks only the count.
const MainWindowLayout::Design& MainWindowLayout::DesignOf(Control control) {
    return kInventory[std::size_t(control)];
}

// Buttons, the check box, the popup, canvases and lines keep their design font when Size runs.
bool MainWindowLayout::TakesFontSize(Kind kind) {
    return kind == Kind::Label || kind == Kind::Readout || kind == Kind::Entry;
}

// Only the top changes; height and font stay as they are, so a control may be placed before or
// after it is sized.
void MainWindowLayout::Place(int top, std::initializer_list<Control> controls) {
    for (Control c : controls) {
        At(c).placed = true;
        At(c).top = top;
    }
}

// Heights are truncated, but fonts keep their fractions: with s about 0.707, 28 * s gives height
// 19 and 20 * s gives font size 14.14.
void MainWindowLayout::Size(double height, double fontSize, std::initializer_list<Control> controls) {
    for (Control c : controls) {
        At(c).placed = true;
        At(c).height = Truncate(height);
        if (TakesFontSize(DesignOf(c).kind))
            At(c).fontSize = fontSize;
    }
}

// Lines up each control's middle with the anchor's middle using heights already set, so the anchor
// and the controls are sized first. Example: anchor top 190 and height 32 with control height 24
// gives 190 + 16 - 12 = 194.
void MainWindowLayout::CenterOn(Control anchor, std::initializer_list<Control> controls) {
    const Placement& a = Of(anchor);
    for (Control c : controls) {
        At(c).placed = true;
        At(c).top = RoundAway(a.top + a.height / 2.0 - At(c).height / 2.0);
    }
}

int MainWindowLayout::Bottom(Control control) const {
    return Of(control).top + Of(control).height;
}

// A horizontal line is always one stroke high, whatever the section's scale.
void MainWindowLayout::PlaceLine(Control line, int y) {
    At(line).placed = true;
    At(line).top = y;
    At(line).height = kLineThickness;
}

// The line's height is the distance from y1 to y2.
void MainWindowLayout::PlaceVerticalLine(Control line, int y1, int y2) {
    At(line).placed = true;
    At(line).top = y1;
    At(line).height = y2 - y1;
}

MainWindowLayout MainWindowLayout::Compute(int height, bool bandVisible) {
    MainWindowLayout l;
    // Every control starts with its design top, height and font and with placed false; controls no
    // helper touches, such as myHeaderCanvas, stay that way.
    for (int i = 0; i < ControlCount; ++i) {
        const Design& d = kInventory[i];
        l.mPlacements[std::size_t(i)] = Placement{false, d.rect.top(), d.rect.height(), d.fontSize};
    }

    // Header zone.
    int e = kHeaderHeight;
    // Height outside the three sections: the 60-pixel header, 42 down to the voltmeter, two
    // 2-pixel gaps between sections and 38 below the power supply. The band adds its 30.
    int fixed = 144;
    if (bandVisible) {
        // The band sits right under the header and pushes everything below it down by kBandHeight.
        l.Place(kHeaderHeight, {DisconnectHeaderCanvas});
        e = kHeaderHeight + kBandHeight;
        fixed = 144 + kBandHeight;
    }
    l.mContentOrigin = e;
    // Header row 10 below the origin and separator 40 below it; the voltmeter starts 2 further
    // down, below the line's stroke.
    l.Place(e + 10, {DeviceLabel, SerialPortPopup, RescanButton, BlinkButton, CalculationsButton});
    l.PlaceLine(Line1, e + 40);

    // Share the height among the sections; the odd pixels go to the power supply first.
    const int x = height - (fixed + 595);
    // x is the surplus or shortfall against the sections' nominal 595 pixels. Example: 800 without
    // the band gives x = 61, q = 20, r = 1 and heights 177, 255, 224; 600 gives x = -139, q = -46,
    // r = -1 and heights 111, 189, 156.
    const int q = x / 3; // C++ division truncates toward zero
    // r lies between -2 and 2 and has the sign of x.
    const int r = x - 3 * q;
    int hV = 157 + q, hC = 235 + q, hP = 203 + q;
    // Positive remainders add pixels and negative ones take them away, power supply first, so the
    // three heights always add up to 595 + x. Example: x = -5 gives q = -1, r = -2 and heights
    // 156, 233, 201.
    if (r >= 1)
        hP += 1;
    if (r == 2)
        hC += 1;
    if (r <= -1)
        hP -= 1;
    if (r == -2)
        hC -= 1;
    // Negative when the window is shorter than the sections' nominal total.
    l.mExtra = x;
    l.mVoltmeter = MakeSection(hV, 157);
    l.mCounterTimer = MakeSection(hC, 235);
    l.mPowerSupply = MakeSection(hP, 203);
    // Each section starts 2 below the one above, leaving room for the separator stroke between
    // them.
    const int yV = e + 42;
    const int yC = yV + hV + 2;
    const int yP = yC + hC + 2;
    l.mVoltmeter.top = yV;
    l.mCounterTimer.top = yC;
    l.mPowerSupply.top = yP;

    // Voltmeter.
    {
        const double s = l.mVoltmeter.scale;
        const int g = l.mVoltmeter.gap;
        // The voltmeter never gets a remainder pixel, so q is its own surplus; half of it shifts
        // the title down when the window is taller.
        l.Place(yV + 2 + std::max(q, 0) / 2, {VoltmeterLabel});
        l.Size(35 * s, 34 * s, {VoltmeterLabel});
        l.Size(28 * s, 20 * s,
               {VoltmeterVoltageLabel, VoltmeterOffsetLabel, VoltmeterResultLabel, VoltmeterMinLabel,
                VoltmeterMaxLabel, VoltmeterVoltage, Label1, Label45, VoltmeterResult, VoltmeterResultMin,
                VoltmeterResultMax});
        // With s = 1 and the voltmeter at 102: title 104..139, captions at 151, offset entry at
        // 191, buttons at 229.
        const int captionTop = l.Bottom(VoltmeterLabel) + g;
        l.Place(captionTop, {VoltmeterVoltageLabel, VoltmeterOffsetLabel, VoltmeterResultLabel,
                             VoltmeterMinLabel, VoltmeterMaxLabel});
        // All captions share one height, so the voltage caption's bottom stands for the row.
        l.Place(l.Bottom(VoltmeterVoltageLabel) + g, {VoltmeterOffset});
        l.Size(32 * s, 20 * s, {VoltmeterOffset});
        // Readouts and the + and = signs are 28 * s high against the 32 * s entry, so they sit
        // centered on it.
        l.CenterOn(VoltmeterOffset, {VoltmeterVoltage, Label1, Label45, VoltmeterResult, VoltmeterResultMin,
                                     VoltmeterResultMax});
        // Buttons are never sized and keep their design height of 20.
        l.Place(l.Bottom(VoltmeterOffset) + g / 2,
                {VoltmeterOffsetSetButton, VoltmeterOffsetResetButton, VoltmeterMaxMinResetButton});
        l.PlaceVerticalLine(Line5, captionTop, l.Bottom(VoltmeterOffsetSetButton));
        // The separator stays at the section's end unless the buttons reach past it, then sits 5
        // below them. Example at s = 1: max(259, 254) = 259.
        l.PlaceLine(Line6, std::max(yV + hV, l.Bottom(VoltmeterOffsetSetButton) + 5));
    }

    // Counter/timer.
    {
        const double s = l.mCounterTimer.scale;
        const int g = l.mCounterTimer.gap;
        // Unlike the voltmeter, this uses the section's own surplus, which includes any remainder
        // pixel.
        l.Place(yC + std::max(hC - 235, 0) / 2, {CounterTimerLabel});
        l.Size(35 * s, 34 * s, {CounterTimerLabel});
        l.Size(24 * s, 16 * s,
               {CounterTimerFrequencyLabel, CounterTimerFrequency, CounterTimerPeriodLabel,
                CounterTimerPeriod, CounterTimerPulseWidthHighLabel, CounterTimerPulseWidthHigh,
                CounterTimerPulseWidthLowLabel, CounterTimerPulseWidthLow, CounterTimerDutyCycleLabel,
                CounterTimerDutyCycle, CounterTimerPulseCountLabel, CounterTimerPulseCount,
                CounterTimerStateLabel, CounterTimerState});
        l.Size(28 * s, 20 * s, {CounterTimerThresholdLabel, CounterTimerThresholdUnitsLabel});
        const Control rows[][2] = {
            {CounterTimerFrequencyLabel, CounterTimerFrequency},
            {CounterTimerPeriodLabel, CounterTimerPeriod},
            {CounterTimerPulseWidthHighLabel, CounterTimerPulseWidthHigh},
            {CounterTimerPulseWidthLowLabel, CounterTimerPulseWidthLow},
            {CounterTimerDutyCycleLabel, CounterTimerDutyCycle},
            {CounterTimerPulseCountLabel, CounterTimerPulseCount},
        };
        // Rows stack 2 pixels apart below the title; caption and value in a row share one height.
        int rowTop = l.Bottom(CounterTimerLabel) + g;
        for (const auto& row : rows) {
            l.Place(rowTop, {row[0], row[1]});
            rowTop = l.Bottom(row[0]) + 2;
        }
        l.Place(l.Bottom(CounterTimerPulseCountLabel) + 2, {CounterTimerPulseCountResetButton});
        const int y1 = l.Of(CounterTimerFrequencyLabel).top;
        const int y2 = l.Bottom(CounterTimerPulseCountResetButton);
        l.PlaceVerticalLine(Line12, y1, y2);
        // Centers the threshold entry, a g/4 gap and the state row, 32 + 3 + 24 = 59 at scale 1,
        // on the vertical line's span. Example: span 308..484 gives (176 - 59) / 2 = 58, so the
        // entry sits at 366 and the state row at 401.
        l.Place(y1 + (y2 - y1 - Truncate(59 * s)) / 2, {CounterTimerThreshold});
        l.Size(32 * s, 20 * s, {CounterTimerThreshold});
        l.CenterOn(CounterTimerThreshold, {CounterTimerThresholdLabel, CounterTimerThresholdUnitsLabel});
        // Integer division: a gap of 12 gives 3 and a gap of 8 gives 2.
        l.Place(l.Bottom(CounterTimerThreshold) + g / 4, {CounterTimerStateLabel, CounterTimerState});
        // Example at s = 1 with the section at 261: max(496, 489) puts the line at 496.
        l.PlaceLine(Line7, std::max(yC + hC, l.Bottom(CounterTimerPulseCountResetButton) + 5));
    }

    // Power supply.
    {
        const double s = l.mPowerSupply.scale;
        const int g = l.mPowerSupply.gap;
        l.Place(yP + std::max(hP - 203, 0) / 2, {PowerSupplyLabel});
        l.Size(42 * s, 34 * s, {PowerSupplyLabel});
        // b is where a 35 * s title would end, although the title box is 42 * s high; the check
        // box and the message are bottom-aligned to it.
        const int b = l.Of(PowerSupplyLabel).top + Truncate(35 * s);
        // The check box is never sized, so its design height of 20 puts it at b - 20.
        l.Place(b - l.Of(PowerSupplyOn).height, {PowerSupplyOn});
        // The message is sized before placement because its top comes from its new height.
        l.Size(24 * s, 16 * s, {PowerSupplyMessage});
        l.Place(b - l.Of(PowerSupplyMessage).height, {PowerSupplyMessage});
        l.Size(28 * s, 20 * s,
               {PowerSupplyOutputLabel, PowerSupplyMaxLabel, PowerSupplyActualLabel, PowerSupplyVoltageLabel,
                PowerSupplyCurrentLabel, PowerSupplyPowerLabel, PowerSupplyActualVoltage,
                PowerSupplyActualCurrent, PowerSupplyActualPower});
        l.Size(32 * s, 20 * s,
               {PowerSupplyOutputVoltage, PowerSupplyMaxVoltage, PowerSupplyOutputCurrent,
                PowerSupplyMaxCurrent});
        // Captions sit a gap below b, entries a gap below the captions, and the current row half a
        // gap below the voltage row.
        const int captionTop = b + g;
        l.Place(captionTop, {PowerSupplyOutputLabel, PowerSupplyMaxLabel, PowerSupplyActualLabel});
        l.Place(l.Bottom(PowerSupplyOutputLabel) + g, {PowerSupplyOutputVoltage, PowerSupplyMaxVoltage});
        l.Place(l.Bottom(PowerSupplyOutputVoltage) + g / 2,
                {PowerSupplyOutputCurrent, PowerSupplyMaxCurrent});
        // Row captions and actual readouts are 28 * s high and centered on the 32 * s entries of
        // their row.
        l.CenterOn(PowerSupplyOutputVoltage, {PowerSupplyVoltageLabel, PowerSupplyActualVoltage});
        l.CenterOn(PowerSupplyOutputCurrent, {PowerSupplyCurrentLabel, PowerSupplyActualCurrent});
        l.Place(l.Bottom(PowerSupplyOutputCurrent) + g / 2, {PowerSupplyPowerLabel, PowerSupplyActualPower});
        // This label shares the captions' top but keeps its design height of 20 and font size 10.
        l.Place(captionTop, {ConstantUnitLabel});
        // Unlike Line6 and Line7, this separator always sits at the section's end, whatever the
        // content's bottom.
        l.PlaceLine(Line8, yP + hP);
    }

    // Footer.
    l.Place(yP + hP + 12, {BWLogoCanvas, FirmwareVersionString, FirmwareUpdateButton});
    return l;
}
