#pragma once

#include <QColor>

// Named colours that depend on platform and appearance. Off macOS both appearances use the light
// colours.
class ColorGroups {
public:
    // Green of the header band.
    static QColor MainWindowHeaderColor();
    static QColor MainWindowHeaderColor(bool darkMode);
    // Red of the band that reports lost contact.
    static QColor DisconnectHeaderColor();
    static QColor DisconnectHeaderColor(bool darkMode);

    // A colour from red, green and blue bytes and an alpha byte in which 0 is opaque.
    static QColor FromRgbTransparency(int red, int green, int blue, int transparency);
};
