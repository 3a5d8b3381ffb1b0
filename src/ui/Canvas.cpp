#include "ui/Canvas.h"

#include <QEvent>
#include <QPainter>

Canvas::Canvas(QWidget* parent) : QWidget(parent) {}

void Canvas::paintEvent(QPaintEvent*) {
    if (!Paint)
        return;
    QPainter painter(this);
    Paint(this, painter);
}

void Canvas::changeEvent(QEvent* event) {
    // Pictures and colours that depend on the appearance must follow a palette switch.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
