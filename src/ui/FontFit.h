#pragma once

#include <QFont>
#include <QString>

// The largest size of `font`, not above its own, at which `text` fits `room` pixels: found from the
// measured ratio and then stepped down, since widths do not scale exactly with the size. Used by the
// readouts and the entry fields, whose numbers must always show whole.
QFont ShrunkToFit(const QString& text, const QFont& font, double room);
// `font` at `factor` times its size (point or pixel, whichever it is given in).
QFont ScaledFont(const QFont& font, double factor);
// Whether `text` in `font` fits `room` pixels.
bool FitsRoom(const QString& text, const QFont& font, double room);
