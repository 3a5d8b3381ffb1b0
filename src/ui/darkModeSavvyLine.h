#pragma once

#include <QColor>
#include <QWidget>

// A separator line (horizontal or vertical: it fills its geometry) whose grey follows the
// appearance.
class darkModeSavvyLine : public QWidget {
    Q_OBJECT
public:
    explicit darkModeSavvyLine(QWidget* parent = nullptr);

    // Recolours the line for the current appearance.
    void setColor();
    QColor Color() const { return mColor; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor mColor;
    bool mOpened = false;
};
