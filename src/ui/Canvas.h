#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A plain drawing surface whose owner paints it, the way a window paints its own bands and logos.
class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);

    // Called on every paint with a painter set up for the canvas's own coordinates.
    std::function<void(Canvas* sender, QPainter& painter)> Paint;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
