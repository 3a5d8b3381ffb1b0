/*
 * Paints the header band. In the light appearance it fills the band with the header colour and
 * draws the white logo; in the dark one it leaves the background unfilled and draws the dark
 * coloured logo, centred across the width and kLogoTop below the top.
 */
#include "ui/headerCanvas.h"

#include "ui/Appearance.h"
#include "ui/ColorGroups.h"
#include "ui/Pictures.h"

#include <QEvent>
#include <QPainter>

headerCanvas::headerCanvas(QWidget* parent) : QWidget(parent) {}

void headerCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = Appearance::IsDarkMode();
    if (!dark)
        painter.fillRect(rect(), ColorGroups::MainWindowHeaderColor(false));
    const QPixmap logo = dark ? Pictures::LogoHorizontalColorsDark() : Pictures::LogoHorizontalWhite();
    if (logo.isNull())
        return;
    const int logoWidth = int(logo.deviceIndependentSize().width());
    painter.drawPixmap(QPoint((width() - logoWidth) / 2, kLogoTop), logo);
}

void headerCanvas::changeEvent(QEvent* event) {
    // A palette change triggers a repaint, so the fill and the choice of logo are made again.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
