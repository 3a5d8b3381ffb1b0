#pragma once

#include <QString>

// What the main window asks of the calculation window. The main window creates one, hidden, when
// it opens, and keeps it for the rest of the run; hiding keeps its state.
class CalculationWindowInterface {
public:
    virtual ~CalculationWindowInterface() = default;

    // The main window entered (true) or left (false) the connected state.
    virtual void DeviceConnected(bool connected) = 0;
    // The connected instrument reported its serial number; its stored formulas apply from now on.
    virtual void SetWrenboxSerialNumber(const QString& serialNumber) = 0;
    // The supply was switched off: the output-voltage formula must stop driving it.
    virtual void ClearOutputVoltageEnabled() = 0;

    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual int Width() const = 0;
    virtual void Move(int left, int top) = 0;
    // The height, frame included, the window may have at most when it first opens (the main
    // window's); nothing by default.
    virtual void LimitOpeningHeight(int height) { static_cast<void>(height); }
};
