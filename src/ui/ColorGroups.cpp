#include "ui/ColorGroups.h"

#include "ui/Appearance.h"

QColor ColorGroups::MainWindowHeaderColor() {
    return MainWindowHeaderColor(Appearance::IsDarkMode());
}

QColor ColorGroups::MainWindowHeaderColor(bool darkMode) {
#ifdef Q_OS_MACOS
    if (darkMode)
        return FromRgbTransparency(0, 0, 0, 39);
#else
    Q_UNUSED(darkMode)
#endif
    return FromRgbTransparency(91, 145, 47, 0);
}

QColor ColorGroups::DisconnectHeaderColor() {
    return DisconnectHeaderColor(Appearance::IsDarkMode());
}

QColor ColorGroups::DisconnectHeaderColor(bool darkMode) {
#ifdef Q_OS_MACOS
    if (darkMode)
        return FromRgbTransparency(178, 17, 0, 0);
#else
    Q_UNUSED(darkMode)
#endif
    return FromRgbTransparency(148, 17, 0, 0);
}

QColor ColorGroups::FromRgbTransparency(int red, int green, int blue, int transparency) {
    return QColor(red, green, blue, 255 - transparency);
}
