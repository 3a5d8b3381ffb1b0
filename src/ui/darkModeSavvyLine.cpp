#include "ui/darkModeSavvyLine.h"

#include "ui/Appearance.h"

#include <QEvent>
#include <QPainter>

darkModeSavvyLine::darkModeSavvyLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setColor();
}

void darkModeSavvyLine::setColor() {
    mColor = Appearance::IsDarkMode() ? QColor(180, 180, 180) : QColor(50, 50, 50);
    update();
}

void darkModeSavvyLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), mColor);
}

void darkModeSavvyLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!mOpened) {
        mOpened = true;
        setColor();
    }
}

void darkModeSavvyLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        setColor();
    QWidget::changeEvent(event);
}
