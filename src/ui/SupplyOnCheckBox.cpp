#include "ui/SupplyOnCheckBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

SupplyOnCheckBox::SupplyOnCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

QColor SupplyOnCheckBox::InkColor(const QPalette& palette, bool enabled) {
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    if (enabled)
        return text;
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const auto mix = [](int a, int b) { return (a * 2 + b) / 3; };
    return QColor(mix(text.red(), window.red()), mix(text.green(), window.green()),
                  mix(text.blue(), window.blue()));
}

void SupplyOnCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QColor ink = InkColor(palette(), isEnabled());

    QStyleOptionButton label = option;
    label.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    label.palette.setColor(QPalette::Disabled, QPalette::WindowText, ink);
    label.palette.setColor(QPalette::Active, QPalette::WindowText, ink);
    label.palette.setColor(QPalette::Inactive, QPalette::WindowText, ink);
    painter.drawControl(QStyle::CE_CheckBoxLabel, label);

    if (option.state & QStyle::State_HasFocus) {
        // In the highlight colour, also before any key press (when styles leave it out), so that the
        // keyboard's place shows in either appearance.
        const QRect frame = style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(frame.intersected(rect())).adjusted(1, 1, -1, -1), 2, 2);
        painter.restore();
    }

    const QRectF square =
        QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this)).adjusted(1, 1, -1, -1);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawRoundedRect(square, 2, 2);
        QPainterPath tick;
        tick.moveTo(square.left() + square.width() * 0.22, square.top() + square.height() * 0.52);
        tick.lineTo(square.left() + square.width() * 0.42, square.top() + square.height() * 0.74);
        tick.lineTo(square.left() + square.width() * 0.80, square.top() + square.height() * 0.28);
        painter.setPen(
            QPen(palette().color(QPalette::Window), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(ink, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
}
