#pragma once

#include "ui/CalculationWindowInterface.h"

// Stands in for the calculation window until it exists: remembers what it is told and shows
// nothing.
class NullCalculationWindow : public CalculationWindowInterface {
public:
    void DeviceConnected(bool connected) override { mConnected = connected; }
    void SetWrenboxSerialNumber(const QString& serialNumber) override { mSerialNumber = serialNumber; }
    void ClearOutputVoltageEnabled() override {}
    bool IsVisible() const override { return mVisible; }
    void Show() override { mVisible = true; }
    void Hide() override { mVisible = false; }
    int Width() const override { return 0; }
    void Move(int left, int top) override {
        mLeft = left;
        mTop = top;
    }

    bool IsConnected() const { return mConnected; }
    QString SerialNumber() const { return mSerialNumber; }
    int Left() const { return mLeft; }
    int Top() const { return mTop; }

private:
    bool mConnected = false;
    bool mVisible = false;
    QString mSerialNumber;
    int mLeft = 0;
    int mTop = 0;
};
