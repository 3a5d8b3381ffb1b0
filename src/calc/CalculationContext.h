#pragma once

#include <QtGlobal>

// What a running formula sees: one member per keyword (the keyword's output value), the running
// time, and the result it writes. Members keep their last value until written again, so a keyword
// the calculation no longer holds reads as it last was, and the result survives a failed run.
class CalculationContext {
public:
    float Voltage = 0;
    float VoltMax = 0;
    float VoltMin = 0;
    float Frequency = 0;
    float Period = 0;
    float PulseWidthHigh = 0;
    float PulseWidthLow = 0;
    quint64 pulsecount = 0;
    float DutyCycle = 0;
    float PwrVoltage = 0;
    float PwrCurrent = 0;
    float PwrExtVoltage = 0;
    double usRunning = 0;
    float Result = 0;

    // Seconds the calculation has been running.
    double sRunning() const { return usRunning / 1000000.0; }
};
