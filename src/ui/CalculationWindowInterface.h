#pragma once

#include <QString>

// What the main window asks of the calculation window: where and when to show it. The program
// creates one, hidden, with the main window and keeps it for the rest of the run; hiding keeps its
// state. It hears the session itself.
class CalculationWindowInterface {
public:
    virtual ~CalculationWindowInterface() = default;

    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual int Width() const = 0;
    virtual void Move(int left, int top) = 0;
    // The height, frame included, the window may have at most when it first opens (the main
    // window's); nothing by default.
    virtual void LimitOpeningHeight(int height) { static_cast<void>(height); }
};
