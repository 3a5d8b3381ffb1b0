#pragma once

#include <QColor>

// The system's named text colours, from the application palette (so they follow the appearance).
class SystemColors {
public:
    static QColor LinkColor();
    static QColor LabelColor();
    static QColor SystemRedColor();
};
