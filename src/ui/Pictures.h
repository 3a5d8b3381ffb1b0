#pragma once

#include <QPixmap>
#include <QString>

// The application's pictures, loaded by name from the resources on first use and kept for the rest
// of the run. Each has a natural size in points; the pixmap carries the screen's pixel ratio.
class Pictures {
public:
    static QPixmap Named(const QString& name);

    static QPixmap LogoHorizontalColorsDark() { return Named(QStringLiteral("LogoHorizontalColorsDark")); }
    static QPixmap LogoHorizontalWhite() { return Named(QStringLiteral("LogoHorizontalWhite")); }
    static QPixmap AboutIcon() { return Named(QStringLiteral("AboutIcon")); }
    static QPixmap BrindleWickLogoDark() { return Named(QStringLiteral("BrindleWickLogoDark")); }
    static QPixmap BrindleWickLogoLight() { return Named(QStringLiteral("BrindleWickLogoLight")); }

    // Resource path of a picture's drawing (also usable for a QIcon: ":/pictures/AboutIcon.svg").
    static QString ResourcePath(const QString& name);
};
