/*
 * Exercises the window chrome helpers with QtTest: how WBWindow fits bounds onto screens, the
 * dark-mode check, the header and separator drawing, the bundled pictures and the clickable
 * LinkLabel. Before each test, init sets a light palette. A test that checks a change of look then
 * switches the application palette to a dark one. Drawing is checked by rendering a widget into an
 * image pre-filled with a marker colour, then sampling or counting pixels. Mouse input is sent
 * straight to the label as built events, so the click tests never show a window.
 */
#include "ui/Appearance.h"
#include "ui/ColorGroups.h"
#include "ui/LinkLabel.h"
#include "ui/Pictures.h"
#include "ui/SystemColors.h"
#include "ui/WBWindow.h"
#include "ui/darkModeSavvyLine.h"
#include "ui/headerCanvas.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// Lets the data-driven table store std::optional<QRect> in a column and fetch it back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

QPalette LightPalette() {
    // The two-colour constructor takes the button colour first and the window colour second;
    // WindowText and Link are set so tests can compare against them.
    QPalette palette(QColor(225, 225, 225), QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    palette.setColor(QPalette::Link, QColor(0, 90, 200));
    return palette;
}

QPalette DarkPalette() {
    // Used as the dark appearance: its window colour is near black and its text near white. Its
    // Link is pure blue on purpose, which linkColourStaysReadableInTheDark relies on.
    QPalette palette(QColor(60, 60, 60), QColor(36, 36, 36));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Link, QColor(0, 0, 255));
    return palette;
}

// Counts the pixels of the image that are close to `colour`.
int CountNear(const QImage& image, const QColor& colour, int tolerance = 12) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel must lie within `tolerance` of the target. Alpha must be above 200, so
            // the transparent or faint edges of a drawing are not counted.
            if (qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance && c.alpha() > 200)
                ++count;
        }
    }
    return count;
}

QImage Render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    // The marker colour (1, 2, 3) is what any pixel the widget leaves unpainted keeps, so a test
    // can tell "not drawn" from a drawn background.
    image.fill(QColor(1, 2, 3));
    // Only DrawChildren is passed, without DrawWindowBackground, so the widget's own autofilled
    // background is left out and only what its paint code draws appears.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Test window that moves itself inside Event_Open and records the geometry it had right then, so
// the test can check that fitting to the screen happens after this hook.
class OpeningWindow : public WBWindow {
public:
    QRect placeAt;
    QRect boundsSeenAtOpen;
    // Counts Event_Open calls; the tests expect it to stay at 1 across a later hide and show.
    int opens = 0;

protected:
    void Event_Open() override {
        ++opens;
        setGeometry(placeAt);
        boundsSeenAtOpen = geometry();
    }
};

void SendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
    // The event's button is always LeftButton, while `buttons` gives the held state. A release
    // therefore passes NoButton, as real input would once the button is up.
    QMouseEvent event(type, position, widget->mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TestChrome : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before every test function, so a dark palette set by one test never leaks
    // into the next.
    void init() { QApplication::setPalette(LightPalette()); }

    void fitToScreens_data() {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QList<QRect>>("full");
        QTest::addColumn<QList<QRect>>("available");
        QTest::addColumn<std::optional<QRect>>("fitted");
        const QList<QRect> one{QRect(0, 0, 1440, 900)};
        const QList<QRect> oneAvailable{QRect(0, 25, 1440, 875)};
        const QList<QRect> two{QRect(0, 0, 1000, 800), QRect(1000, 0, 1000, 800)};
        const QList<QRect> twoAvailable{QRect(0, 25, 1000, 775), QRect(1000, 0, 1000, 780)};
        using R = std::optional<QRect>;
        // R() is an empty optional: the bounds already fit, so no new rectangle is expected.
        QTest::newRow("fits already") << QRect(100, 100, 565, 735) << one << oneAvailable << R();
        QTest::newRow("off the right edge: moved left")
            << QRect(1000, 100, 565, 735) << one << oneAvailable << R(QRect(875, 100, 565, 735));
        QTest::newRow("under the menu bar: moved down")
            << QRect(100, 10, 565, 735) << one << oneAvailable << R(QRect(100, 25, 565, 735));
        QTest::newRow("off the left edge: moved right")
            << QRect(-50, 100, 565, 735) << one << oneAvailable << R(QRect(0, 100, 565, 735));
        QTest::newRow("below the bottom: moved up")
            << QRect(100, 300, 565, 735) << one << oneAvailable << R(QRect(100, 165, 565, 735));
        QTest::newRow("taller than the area: area's top and height")
            << QRect(100, 100, 565, 1000) << one << oneAvailable << R(QRect(100, 25, 565, 875));
        QTest::newRow("wider than the area: area's left and width")
            << QRect(300, 100, 1600, 600) << one << oneAvailable << R(QRect(0, 100, 1440, 600));
        QTest::newRow("mostly on the second screen")
            << QRect(900, 100, 565, 735) << two << twoAvailable << R(QRect(1000, 45, 565, 735));
        QTest::newRow("equal overlap stays with the first screen")
            << QRect(700, 0, 600, 800) << two << twoAvailable << R(QRect(400, 25, 600, 775));
        QTest::newRow("no overlap: first screen")
            << QRect(3000, 100, 565, 735) << two << twoAvailable << R(QRect(435, 65, 565, 735));
        // With no screens at all, nothing is fitted and an empty optional is expected.
        QTest::newRow("no screens") << QRect(0, 0, 10, 10) << QList<QRect>() << QList<QRect>() << R();
    }
    void fitToScreens() {
        QFETCH(QRect, bounds);
        QFETCH(QList<QRect>, full);
        QFETCH(QList<QRect>, available);
        QFETCH(std::optional<QRect>, fitted);
        QCOMPARE(WBWindow::FitToScreens(bounds, full, available), fitted);
    }

    void mostCoveredScreen() {
        const QList<QRect> screens{QRect(0, 0, 100, 100), QRect(100, 0, 100, 100), QRect(200, 0, 100, 100)};
        // This window covers 50 points of screen 1 and 50 of screen 2; the tie goes to the lower
        // index.
        QCOMPARE(WBWindow::MostCoveredScreen(QRect(150, 0, 100, 10), screens), 1);
        // Here it covers 20 of screen 1 and 80 of screen 2, so screen 2 wins.
        QCOMPARE(WBWindow::MostCoveredScreen(QRect(180, 0, 100, 10), screens), 2);
        // With no overlap at all, index 0 comes back.
        QCOMPARE(WBWindow::MostCoveredScreen(QRect(-500, 0, 10, 10), screens), 0);
    }

    void windowFitsItselfAfterOpening() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen != nullptr);
        const QRect area = screen->availableGeometry();
        OpeningWindow window;
        // The window starts 100 points inside the right edge and is 300 wide, so it overhangs by
        // 200 until it is fitted.
        window.placeAt = QRect(area.right() - 100, area.top() + 20, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.opens, 1);
        // The subclass placed itself first, then the window pulled itself onto the screen.
        QCOMPARE(window.boundsSeenAtOpen, window.placeAt);
        // The frame geometry, not the client geometry, is what must end at the area's right edge;
        // the size is kept and only the position moves.
        QCOMPARE(window.frameGeometry().right(), area.right());
        QCOMPARE(window.geometry().size(), QSize(300, 200));

        window.hide();
        window.show();
        // Showing again after a hide does not run Event_Open a second time.
        QCOMPARE(window.opens, 1);
    }

    void tallWindowGetsTheAreaHeight() {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        OpeningWindow window;
        window.placeAt = QRect(area.left() + 10, area.top() + 10, 200, area.height() + 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A window taller than the area gets the area's top and height, measured on its frame.
        QCOMPARE(window.frameGeometry().top(), area.top());
        QCOMPARE(window.frameGeometry().height(), area.height());
    }

    void titlebarVisibleIsKept() {
        WBWindow window;
        QVERIFY(window.TitlebarVisible());
        window.SetTitlebarVisible(false);
        QVERIFY(!window.TitlebarVisible());
        window.SetTitlebarVisible(true);
        QVERIFY(window.TitlebarVisible());
    }

    void menuBarHeight() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(WBWindow::MenuBarHeight(screen),
                 screen->availableGeometry().top() - screen->geometry().top());
        QCOMPARE(WBWindow::MenuBarHeight(), WBWindow::MenuBarHeight(screen));
        QVERIFY(WBWindow::MenuBarHeight() >= 0);
    }

    void appearanceFollowsThePalette() {
        QVERIFY(!Appearance::IsDarkMode());
        QApplication::setPalette(DarkPalette());
        QVERIFY(Appearance::IsDarkMode());
        QVERIFY(Appearance::IsDarkMode(DarkPalette()));
        QVERIFY(!Appearance::IsDarkMode(LightPalette()));
    }

    void colourGroups() {
        // The expected alpha is 255 minus the transparency, so 39 gives 216 and 0 gives fully
        // opaque.
        QCOMPARE(ColorGroups::FromRgbTransparency(0, 0, 0, 39), QColor(0, 0, 0, 216));
        QCOMPARE(ColorGroups::FromRgbTransparency(1, 2, 3, 0), QColor(1, 2, 3, 255));
#ifndef Q_OS_MACOS
        // Off macOS, the header colours are the same in light and dark mode.
        QCOMPARE(ColorGroups::MainWindowHeaderColor(false), QColor(91, 145, 47));
        QCOMPARE(ColorGroups::MainWindowHeaderColor(true), QColor(91, 145, 47));
        QCOMPARE(ColorGroups::DisconnectHeaderColor(false), QColor(148, 17, 0));
        QCOMPARE(ColorGroups::DisconnectHeaderColor(true), QColor(148, 17, 0));
#else
        QCOMPARE(ColorGroups::MainWindowHeaderColor(true), QColor(0, 0, 0, 216));
        QCOMPARE(ColorGroups::DisconnectHeaderColor(true), QColor(178, 17, 0));
#endif
    }

    void pictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::newRow("white logo") << "LogoHorizontalWhite" << QSize(140, 30);
        QTest::newRow("coloured logo") << "LogoHorizontalColorsDark" << QSize(140, 30);
        QTest::newRow("about icon") << "AboutIcon" << QSize(64, 64);
        QTest::newRow("maker logo, dark") << "BrindleWickLogoDark" << QSize(113, 20);
        QTest::newRow("maker logo, light") << "BrindleWickLogoLight" << QSize(113, 20);
    }
    void pictures() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QPixmap picture = Pictures::Named(name);
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.deviceIndependentSize().toSize(), size);
        // Kept for the rest of the run: the same pixmap comes back.
        QCOMPARE(Pictures::Named(name).cacheKey(), picture.cacheKey());
        const QImage image = picture.toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        // More than a twentieth of the pixels must be non-transparent; for a 140 by 30 logo that
        // is above 210 pixels.
        QVERIFY(drawn > image.width() * image.height() / 20);
    }

    void applicationIconFromTheResources() {
        const QIcon icon(Pictures::ResourcePath(QStringLiteral("AboutIcon")));
        QVERIFY(!icon.pixmap(32, 32).isNull());
    }

    void unknownPictureIsEmpty() {
        // An unknown name yields a null pixmap rather than a failure.
        QVERIFY(Pictures::Named(QStringLiteral("NoSuchPicture")).isNull());
    }

    void headerBandFollowsTheAppearance() {
        headerCanvas header;
        header.resize(566, 60);
        const QColor green(91, 145, 47);

        QImage light = Render(header);
        QCOMPARE(light.pixelColor(0, 0), green);
        QCOMPARE(light.pixelColor(565, 59), green);
        const int whiteInLight = CountNear(light, Qt::white);
        QVERIFY(whiteInLight > 100);
        // The logo is centred with its top 10 points below the canvas top.
        const int logoLeft = (566 - 140) / 2;
        QCOMPARE(light.pixelColor(logoLeft - 1, 20), green);
        QCOMPARE(light.pixelColor(10, 9), green);
        int whiteAbove = 0;
        for (int x = 0; x < light.width(); ++x)
            whiteAbove += CountNear(light.copy(x, 0, 1, headerCanvas::kLogoTop), Qt::white);
        QCOMPARE(whiteAbove, 0);

        QApplication::setPalette(DarkPalette());
        QImage dark = Render(header);
        // A tolerance of 2 allows almost no drift, so even a faint green band in dark mode would
        // be caught.
        QCOMPARE(CountNear(dark, green, 2), 0);
        // No band: the background shows through around the logo.
        QCOMPARE(dark.pixelColor(0, 0), QColor(1, 2, 3));
        QVERIFY(CountNear(dark, QColor(0xd9, 0x95, 0x4a), 20) > 20); // the bird of the coloured logo

        QApplication::setPalette(LightPalette());
        // Switching back restores the band, so the canvas follows palette changes and does not
        // keep its first look.
        QCOMPARE(Render(header).pixelColor(0, 0), green);
    }

    void separatorLineFollowsTheAppearance() {
        QWidget window;
        auto* line = new darkModeSavvyLine(&window);
        line->setGeometry(0, 101, 565, 2);
        window.resize(565, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(line->Color(), QColor(50, 50, 50));
        QCOMPARE(Render(*line).pixelColor(10, 1), QColor(50, 50, 50));

        QApplication::setPalette(DarkPalette());
        // QTRY_COMPARE spins the event loop until the check passes or times out, because the line
        // picks up the palette change only after events are processed.
        QTRY_COMPARE(line->Color(), QColor(180, 180, 180));
        QCOMPARE(Render(*line).pixelColor(10, 0), QColor(180, 180, 180));

        QApplication::setPalette(LightPalette());
        QTRY_COMPARE(line->Color(), QColor(50, 50, 50));
        // Calling setColor with no argument under the light palette gives the same colour again,
        // so a repeated call does not drift.
        line->setColor();
        QCOMPARE(line->Color(), QColor(50, 50, 50));
    }

    void linkLabelLook() {
        QWidget window;
        auto* label = new LinkLabel(QStringLiteral("www.example.org"), &window);
        label->setGeometry(20, 20, 200, 20);
        label->SetShowAsLink(true);
        QSignalSpy opened(label, &LinkLabel::Open);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy expects exactly one Open signal, sent when the label is first shown.
        QCOMPARE(opened.count(), 1);
        QVERIFY(label->font().underline());
        QCOMPARE(label->TextColor(), SystemColors::LinkColor());

        label->SetShowAsLink(false);
        QVERIFY(!label->font().underline());
        QCOMPARE(label->TextColor(), SystemColors::LabelColor());
        // In plain mode the label colour matches the light palette's WindowText.
        QCOMPARE(label->TextColor(), QColor(20, 20, 20));
    }

    void linkLabelClick() {
        LinkLabel label(QStringLiteral("www.example.org"));
        label.resize(200, 20);
        label.SetShowAsLink(true);
        QSignalSpy action(&label, &LinkLabel::Action);

        SendMouse(&label, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
        QCOMPARE(label.TextColor(), SystemColors::SystemRedColor());
        // (200, 20) lies on the far corner of a 200 by 20 label; the test expects that point to
        // count as inside, so the pressed red colour stays.
        SendMouse(&label, QEvent::MouseMove, QPointF(200, 20), Qt::LeftButton); // on the edge: inside
        QCOMPARE(label.TextColor(), SystemColors::SystemRedColor());
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        SendMouse(&label, QEvent::MouseButtonRelease, QPointF(50, 5), Qt::NoButton);
        QCOMPARE(action.count(), 1);
        // Action carries the label itself as its argument, so one slot can serve several labels.
        QCOMPARE(action.at(0).at(0).value<LinkLabel*>(), &label);
        QCOMPARE(label.TextColor(), SystemColors::LinkColor());
    }

    void linkLabelReleasedOutside() {
        LinkLabel label(QStringLiteral("www.example.org"));
        label.resize(200, 20);
        label.SetShowAsLink(true);
        QSignalSpy action(&label, &LinkLabel::Action);

        SendMouse(&label, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
        // Dragging outside while the button is held drops back to the link colour and the arrow
        // cursor.
        SendMouse(&label, QEvent::MouseMove, QPointF(250, 10), Qt::LeftButton);
        QCOMPARE(label.TextColor(), SystemColors::LinkColor());
        QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
        // Moving back inside with the button still held brings the pressed red back.
        SendMouse(&label, QEvent::MouseMove, QPointF(20, 10), Qt::LeftButton);
        QCOMPARE(label.TextColor(), SystemColors::SystemRedColor());
        SendMouse(&label, QEvent::MouseMove, QPointF(20, -1), Qt::LeftButton);
        SendMouse(&label, QEvent::MouseButtonRelease, QPointF(20, -1), Qt::NoButton);
        // Releasing above the top edge, at y = -1, counts as outside, so no Action is sent.
        QCOMPARE(action.count(), 0);
        QCOMPARE(label.TextColor(), SystemColors::LinkColor());
    }

    void plainLabelIgnoresClicks() {
        LinkLabel label(QStringLiteral("www.example.org"));
        label.resize(200, 20);
        label.SetShowAsLink(false);
        QSignalSpy action(&label, &LinkLabel::Action);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&label, &press);
        // A plain label leaves the press unaccepted, so it goes on to the parent widget.
        QVERIFY(!press.isAccepted());
        QCOMPARE(label.TextColor(), SystemColors::LabelColor());
        SendMouse(&label, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::NoButton);
        QCOMPARE(action.count(), 0);
        QCOMPARE(label.TextColor(), SystemColors::LabelColor());
    }

    void linkColourStaysReadableInTheDark() {
        QApplication::setPalette(DarkPalette());
        // qGray of the dark palette's pure blue Link is 255 * 5 / 32 = 39. This check passes only
        // if LinkColor does not return that colour unchanged.
        QVERIFY(qGray(SystemColors::LinkColor().rgb()) >= 128);
        QVERIFY(SystemColors::SystemRedColor() != SystemColors::LinkColor());
    }
};

// QTEST_MAIN builds a QApplication, which the widget and palette tests need, and runs every
// private slot as a test.
QTEST_MAIN(TestChrome)
#include "tst_chrome.moc"
