#pragma once

#include "ui/CalculationWindowInterface.h"

// Stands in for the calculation window where none is wanted: remembers where it was put and shows
// nothing.
class NullCalculationWindow : public CalculationWindowInterface {
public:
    bool IsVisible() const override { return mVisible; }
    void Show() override { mVisible = true; }
    void Hide() override { mVisible = false; }
    int Width() const override { return 0; }
    void Move(int left, int top) override {
        mLeft = left;
        mTop = top;
    }

    int Left() const { return mLeft; }
    int Top() const { return mTop; }

private:
    bool mVisible = false;
    int mLeft = 0;
    int mTop = 0;
};
