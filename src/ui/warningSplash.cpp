/*
 * A fixed-size frameless window that shows the safety agreement text under the header band, with a
 * checkbox that enables Agree and a Quit button. Agree sets termsAccepted and then closes; Quit,
 * Return, Enter and Escape close without setting it. On the first close the window emits Decided
 * with the outcome, and later closes emit nothing. It is not deleted on close, so the object and
 * termsAccepted remain after Decided.
 */
#include "ui/warningSplash.h"

#include "support/SafetyAgreement.h"
#include "ui/headerCanvas.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

QString warningSplash::kAgreementText() {
    return SafetyAgreement::Text();
}

warningSplash::warningSplash(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("warningSplash"));
    setWindowTitle(tr("Welcome"));
    setFixedSize(500, 350);
    setAttribute(Qt::WA_DeleteOnClose, false);

    myHeaderCanvas = new headerCanvas(this);
    myHeaderCanvas->setObjectName(QStringLiteral("myHeaderCanvas"));
    myHeaderCanvas->setGeometry(0, 0, 500, 50);

    Label1 = new QLabel(kAgreementText(), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(20, 62, 460, 204);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    CheckBox1 = new QCheckBox(tr("I have read, understand and accept this agreement"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(73, 278, 355, 20);
    connect(CheckBox1, &QCheckBox::toggled, this, &warningSplash::CheckBox1_Action);

    cancelButton = new QPushButton(tr("Quit"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(152, 310, 80, 20);
    // Quit is the default button and takes the first focus, so the terms are never accepted by a
    // stray key press.
    cancelButton->setDefault(true);
    cancelButton->setAutoDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &warningSplash::cancelButton_Action);

    proceedButton = new QPushButton(tr("Agree"), this);
    proceedButton->setObjectName(QStringLiteral("proceedButton"));
    proceedButton->setGeometry(263, 310, 80, 20);
    proceedButton->setAutoDefault(false);
    // Agree stays disabled until the checkbox is ticked, and unticking it disables Agree again.
    proceedButton->setEnabled(false);
    connect(proceedButton, &QPushButton::clicked, this, &warningSplash::proceedButton_Action);
}

void warningSplash::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (mOpened)
        return;
    mOpened = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect full = screen->geometry();
        // The window is centred on the screen's full geometry, not its available area. The
        // vertical position is computed in floating point and then truncated: on a 1080-pixel
        // screen, 540 - 175 gives 365.
        const int top = int(full.height() / 2.0 - height() / 2.0);
        move(full.left() + (full.width() - width()) / 2, full.top() + top);
    }
    myHeaderCanvas->setGeometry(0, 0, width() + 1, myHeaderCanvas->height());
    // The focus goes to Quit on the first show only, together with the placement.
    cancelButton->setFocus();
}

void warningSplash::CheckBox1_Action() {
    proceedButton->setEnabled(CheckBox1->isChecked());
}

void warningSplash::proceedButton_Action() {
    termsAccepted = true;
    close();
}

void warningSplash::cancelButton_Action() {
    close();
}

void warningSplash::keyPressEvent(QKeyEvent* event) {
    // Quit is both the default and the cancel button, whatever has the focus.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // click runs cancelButton_Action through the connected signal, as a mouse click would.
        cancelButton->click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void warningSplash::closeEvent(QCloseEvent* event) {
    event->accept();
    // The mDecided flag ensures that Decided is emitted only once, even if the window is closed
    // again.
    if (mDecided)
        return;
    mDecided = true;
    emit Decided(this, termsAccepted);
}
