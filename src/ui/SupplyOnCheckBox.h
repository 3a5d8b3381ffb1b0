#pragma once

#include <QCheckBox>
#include <QColor>
#include <QPalette>

// The supply's ON box. The platform style draws a check box's square in shades of the window
// colour, which all but vanish in a dark appearance; this one draws its square and caption in the
// palette's text colour, filled when ticked, so that whether the output is on reads at a glance
// in either appearance. It paints from the current palette, so it follows appearance changes.
class SupplyOnCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit SupplyOnCheckBox(const QString& text, QWidget* parent = nullptr);

    // The colour of the square and the caption: the text colour, and while the box is disabled
    // the text colour a third of the way towards the window colour (still well apart from it).
    static QColor InkColor(const QPalette& palette, bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;
};
