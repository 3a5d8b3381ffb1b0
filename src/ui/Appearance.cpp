#include "ui/Appearance.h"

#include <QGuiApplication>

bool Appearance::IsDarkMode() {
    return IsDarkMode(QGuiApplication::palette());
}

bool Appearance::IsDarkMode(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}
