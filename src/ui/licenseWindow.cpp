/*
 * A top-level window that reads the licence text once, at construction, and shows it read-only
 * above an OK button that closes it. The window deletes itself when closed. resizeEvent places
 * both children by hand. The first showEvent centres the window over placeOver's window, or else
 * on the primary screen, and then fits it to the screen.
 */
#include "ui/licenseWindow.h"

#include "ui/Resources.h"
#include "ui/ScreenFit.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

const QString licenseWindow::kResourcePath = QStringLiteral(":/licenses.txt");

licenseWindow::licenseWindow(QWidget* placeOver) : QWidget(nullptr, Qt::Window), mPlaceOver(placeOver) {
    setObjectName(QStringLiteral("licenseWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Licenses"));
    setMinimumSize(64, 64);
    resize(400, 435);

    licenseDisplay = new QPlainTextEdit(this);
    licenseDisplay->setObjectName(QStringLiteral("licenseDisplay"));
    licenseDisplay->setReadOnly(true);
    licenseDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(10);
    licenseDisplay->setFont(font);
    licenseDisplay->setPlainText(LicenseText());

    closeButton = new QPushButton(tr("OK"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setDefault(true);
    closeButton->setAutoDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &licenseWindow::closeButton_Action);
}

// Resources::Init runs on every call before the file is opened. A file that cannot be opened
// yields the translated "File Not Found" text rather than an empty string, and the bytes are
// decoded as UTF-8.
QString licenseWindow::LicenseText(const QString& path) {
    Resources::Init();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tr("File Not Found");
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    return text;
}

void licenseWindow::closeButton_Action() {
    close();
}

void licenseWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Anchored as designed for 400 x 435: the text on all four sides, the button bottom and left.
    licenseDisplay->setGeometry(20, 10, std::max(0, width() - 40), std::max(0, height() - 66));
    closeButton->setGeometry(160, height() - 44, 80, 20);
}

void licenseWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placement happens on the first show only, so showing the window again keeps wherever it was
    // moved.
    if (mOpened)
        return;
    mOpened = true;
    if (mPlaceOver) {
        // mPlaceOver is a QPointer: if that widget was deleted it reads null and the screen branch
        // runs instead.
        move(mPlaceOver->window()->geometry().center() - rect().center());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FitWindowToScreen(this);
}
