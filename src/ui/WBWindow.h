#pragma once

#include <QList>
#include <QMainWindow>
#include <QRect>

#include <optional>

class QScreen;

// Base of the main window: a title bar that can be hidden so content reaches the top edge, and,
// right after opening, a move and shrink so that the window fits on the screen it mostly covers.
class WBWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit WBWindow(QWidget* parent = nullptr);

    // Makes the window exactly `width` wide for good: no widening, no maximise button, and a
    // maximised state (asked for by the window manager) is given up at once.
    void SetFixedWindowWidth(int width);

    // Only macOS can make the title bar transparent; elsewhere the state is kept and has no effect.
    bool TitlebarVisible() const;
    void SetTitlebarVisible(bool visible);

    // The bounds after fitting onto the screen they overlap most (full areas decide, available
    // areas bound), or nothing when they fit already. Screens are given in screen order.
    static std::optional<QRect> FitToScreens(const QRect& bounds, const QList<QRect>& fullAreas,
                                             const QList<QRect>& availableAreas);
    // Index of the screen whose full area overlaps `bounds` most; earlier screens win ties, 0
    // when none overlaps.
    static int MostCoveredScreen(const QRect& bounds, const QList<QRect>& fullAreas);
    // Height of the system menu bar on `screen` (the primary screen when null): the difference
    // between the screen's full and available top edges, 0 when there is none.
    static int MenuBarHeight(const QScreen* screen = nullptr);

protected:
    // The subclass's open handling: runs at the first showing, before the window fits itself to
    // its screen, so the subclass sizes and places itself here.
    virtual void Event_Open() {}

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void mFitToScreen();

    bool mTitlebarVisible = true;
    bool mOpened = false;
    bool mFixedWidth = false;
};
