#pragma once

#include <QRect>

class QWidget;

// Where a window of a wanted geometry goes so that it lies wholly inside an available area: moved
// right and down onto the area's edges, shrunk to the area where it is wider or taller, else moved
// left and up until its far edges are inside. A window that fits already is left as it is.
QRect FitIntoArea(const QRect& wanted, const QRect& available);

// The available area (without panels and docks) of the screen a top-level window's frame
// covers most; an empty rectangle when there is no screen.
QRect AvailableAreaFor(const QWidget* window);

// Fits a top-level window, frame included, into the available area of the screen it mostly
// covers; for the moment a window opens.
void FitWindowToScreen(QWidget* window);
