#include "ui/FontFit.h"

#include <QFontMetricsF>

#include <algorithm>

namespace {

double SizeOf(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : double(font.pixelSize());
}

QFont Sized(QFont font, double size) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(size, 1.0));
    else
        font.setPixelSize(std::max(int(size), 1));
    return font;
}

} // namespace

QFont ScaledFont(const QFont& font, double factor) {
    return Sized(font, SizeOf(font) * factor);
}

bool FitsRoom(const QString& text, const QFont& font, double room) {
    return QFontMetricsF(font).horizontalAdvance(text) <= room;
}

QFont ShrunkToFit(const QString& text, const QFont& font, double room) {
    double size = SizeOf(font) * room / std::max(1.0, QFontMetricsF(font).horizontalAdvance(text));
    QFont f = Sized(font, size);
    while (!FitsRoom(text, f, room) && size > 1.0) {
        size *= 0.97;
        f = Sized(font, size);
    }
    return f;
}
