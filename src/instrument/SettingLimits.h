#pragma once

// What the user may set for one of the instrument's six settings: its range, the step of the
// control that edits it, the decimals shown, and the value it starts from and returns to when an
// instrument is let go. The session's settings are made from these and apply them; the fields and
// remote control ask the settings.
struct SettingLimits {
    float Minimum;
    float Maximum;
    float Step;
    int DecimalPlaces;
    float Default;

    static const SettingLimits Threshold;
    static const SettingLimits VoltmeterOffset;
    static const SettingLimits OutputVoltage;
    static const SettingLimits MaxVoltage;
    static const SettingLimits OutputCurrent;
    static const SettingLimits MaxCurrent;
};

inline constexpr SettingLimits SettingLimits::Threshold{0.25f, 35.0f, 0.01f, 2, 1.7f};
inline constexpr SettingLimits SettingLimits::VoltmeterOffset{-1000000.0f, 1000000.0f, 0.001f, 3, 0.0f};
inline constexpr SettingLimits SettingLimits::OutputVoltage{1.0f, 20.1f, 0.01f, 2, 1.0f};
inline constexpr SettingLimits SettingLimits::MaxVoltage{1.0f, 20.1f, 0.01f, 2, 5.0f};
inline constexpr SettingLimits SettingLimits::OutputCurrent{0.6f, 2.1f, 0.05f, 2, 1.5f};
inline constexpr SettingLimits SettingLimits::MaxCurrent{0.6f, 2.1f, 0.05f, 2, 1.5f};
