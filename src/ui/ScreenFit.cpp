#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect FitIntoArea(const QRect& wanted, const QRect& available) {
    int left = std::max(wanted.x(), available.x());
    int top = std::max(wanted.y(), available.y());
    int width = wanted.width();
    int height = wanted.height();
    const int areaRight = available.x() + available.width();
    const int areaBottom = available.y() + available.height();
    if (width > available.width()) {
        left = available.x();
        width = available.width();
    } else if (left + width > areaRight) {
        left = areaRight - width;
    }
    if (height > available.height()) {
        top = available.y();
        height = available.height();
    } else if (top + height > areaBottom) {
        top = areaBottom - height;
    }
    return QRect(left, top, width, height);
}

QRect AvailableAreaFor(const QWidget* window) {
    if (window == nullptr)
        return QRect();
    const QRect frame = window->frameGeometry();
    const QScreen* screen = window->screen();
    qint64 most = 0;
    for (const QScreen* candidate : QGuiApplication::screens()) {
        const QRect overlap = frame.intersected(candidate->geometry());
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > most) {
            most = area;
            screen = candidate;
        }
    }
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void FitWindowToScreen(QWidget* window) {
    const QRect area = AvailableAreaFor(window);
    if (area.isEmpty())
        return;
    const QRect frame = window->frameGeometry();
    const QRect fitted = FitIntoArea(frame, area);
    if (fitted == frame)
        return;
    const QRect inner = window->geometry();
    const QMargins border(inner.left() - frame.left(), inner.top() - frame.top(),
                          frame.right() - inner.right(), frame.bottom() - inner.bottom());
    window->setGeometry(fitted.marginsRemoved(border));
}
