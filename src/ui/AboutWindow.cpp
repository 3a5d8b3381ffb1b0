#include "ui/AboutWindow.h"

#include "ui/Canvas.h"
#include "ui/LinkLabel.h"
#include "ui/Pictures.h"
#include "ui/ScreenFit.h"
#include "ui/licenseWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

const QString AboutWindow::kWebsiteText = QStringLiteral("www.brindlewick.com");
const QString AboutWindow::kWebsiteURL = QStringLiteral("https://www.brindlewick.com/");
QString AboutWindow::kCopyrightText() {
    return tr("Copyright © 2026 Brindle Wick.\nFree software under the GNU GPL, version 3 or later.");
}

namespace {
QFont SmallSystemFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}
} // namespace

AboutWindow::AboutWindow(QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("AboutWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    setFixedSize(384, 288);

    AppIconCanvas = new Canvas(this);
    AppIconCanvas->setObjectName(QStringLiteral("AppIconCanvas"));
    AppIconCanvas->setGeometry(160, 20, 64, 64);
    AppIconCanvas->Paint = [](Canvas*, QPainter& painter) {
        painter.drawPixmap(0, 0, Pictures::AboutIcon());
    };

    AppNameLabel = new QLabel(QStringLiteral("Wrenbox"), this);
    AppNameLabel->setObjectName(QStringLiteral("AppNameLabel"));
    AppNameLabel->setGeometry(20, 104, 344, 20);
    AppNameLabel->setAlignment(Qt::AlignCenter);
    QFont bold = AppNameLabel->font();
    bold.setBold(true);
    AppNameLabel->setFont(bold);

    VersionLabel = new QLabel(tr("Version ?"), this);
    VersionLabel->setObjectName(QStringLiteral("VersionLabel"));
    VersionLabel->setGeometry(20, 128, 344, 20);
    VersionLabel->setAlignment(Qt::AlignCenter);
    VersionLabel->setFont(SmallSystemFont(VersionLabel->font()));

    WebsiteLabel = new LinkLabel(kWebsiteText, this);
    WebsiteLabel->setObjectName(QStringLiteral("WebsiteLabel"));
    WebsiteLabel->setGeometry(20, 160, 344, 20);
    WebsiteLabel->setAlignment(Qt::AlignCenter);
    WebsiteLabel->URL = kWebsiteURL;
    WebsiteLabel->SetShowAsLink(true);
    connect(WebsiteLabel, &LinkLabel::Action, this, &AboutWindow::WebsiteLabel_Action);

    CopyrightLabel = new QLabel(kCopyrightText(), this);
    CopyrightLabel->setObjectName(QStringLiteral("CopyrightLabel"));
    CopyrightLabel->setGeometry(20, 192, 344, 32);
    CopyrightLabel->setAlignment(Qt::AlignCenter);
    CopyrightLabel->setWordWrap(true);
    CopyrightLabel->setFont(SmallSystemFont(CopyrightLabel->font()));

    PushButton1 = new QPushButton(tr("Third-Party Licenses"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(120, 248, 145, 20);
    connect(PushButton1, &QPushButton::clicked, this, &AboutWindow::PushButton1_Action);
}

void AboutWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (mOpened)
        return;
    mOpened = true;
    VersionLabel->setText(tr("Version ") + QCoreApplication::applicationVersion());
    if (QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        over && over != this)
        move(over->geometry().center() - rect().center());
    FitWindowToScreen(this);
}

void AboutWindow::WebsiteLabel_Action() {
    QDesktopServices::openUrl(QUrl(WebsiteLabel->URL));
}

void AboutWindow::PushButton1_Action() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<licenseWindow*>(w) && w->isVisible()) {
            // Already open, perhaps behind other windows: brought forward rather than opened twice.
            if (w->isMinimized())
                w->showNormal();
            w->raise();
            w->activateWindow();
            return;
        }
    }
    // Not a child: the licences stay open when the About box is closed.
    auto* window = new licenseWindow(this);
    window->show();
    emit LicenseWindowOpened(this, window);
}
