#include "ui/SystemColors.h"

#include "ui/Appearance.h"

#include <QGuiApplication>
#include <QPalette>

QColor SystemColors::LinkColor() {
    const QPalette palette = QGuiApplication::palette();
    QColor link = palette.color(QPalette::Active, QPalette::Link);
    // Many palettes keep a dark blue link colour in the dark scheme, which cannot be read there.
    if (Appearance::IsDarkMode(palette) && qGray(link.rgb()) < 128)
        link = QColor(110, 170, 255);
    return link;
}

QColor SystemColors::LabelColor() {
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QColor SystemColors::SystemRedColor() {
    return Appearance::IsDarkMode() ? QColor(255, 92, 80) : QColor(214, 40, 28);
}
