#pragma once

#include <QString>

// The safety agreement the user accepts before the program drives the instrument: shown in a
// window by the windowed program and printed by the headless one.
class SafetyAgreement {
public:
    static QString Text();
};
