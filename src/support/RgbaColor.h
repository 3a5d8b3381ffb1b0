#pragma once

#include <QtGlobal>

// A colour as the preferences store keeps it. Alpha counts transparency: 0 is opaque and 255
// fully transparent (the opposite of QColor's alpha).
struct RgbaColor {
    quint8 Red = 0;
    quint8 Green = 0;
    quint8 Blue = 0;
    quint8 Alpha = 0;

    bool operator==(const RgbaColor& other) const = default;
};
