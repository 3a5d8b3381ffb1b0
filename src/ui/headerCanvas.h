#pragma once

#include <QWidget>

// The header band with the logo: on the green band in the light appearance, the coloured logo on
// the window background in the dark one.
class headerCanvas : public QWidget {
    Q_OBJECT
public:
    explicit headerCanvas(QWidget* parent = nullptr);

    // Gap between the canvas top and the logo.
    static constexpr int kLogoTop = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
