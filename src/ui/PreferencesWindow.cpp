#include "ui/PreferencesWindow.h"

#include "support/Preferences.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QCheckBox>

PreferencesWindow::PreferencesWindow(QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("PreferencesWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Preferences"));
    setFixedSize(350, kDesignHeight);

    EnableLoggingCheckbox = new QCheckBox(QStringLiteral("Enable Diagnostic Logging"), this);
    EnableLoggingCheckbox->setObjectName(QStringLiteral("EnableLoggingCheckbox"));
    EnableLoggingCheckbox->setGeometry(20, 20, 310, 20);
    connect(EnableLoggingCheckbox, &QCheckBox::toggled, this,
            &PreferencesWindow::EnableLoggingCheckbox_Action);

    ReverseScrollDirectionCheck =
        new QCheckBox(QStringLiteral("Reverse Scroll Direction in Value Fields"), this);
    ReverseScrollDirectionCheck->setObjectName(QStringLiteral("ReverseScrollDirectionCheck"));
    ReverseScrollDirectionCheck->setGeometry(20, 52, 287, 20);
    connect(ReverseScrollDirectionCheck, &QCheckBox::toggled, this,
            &PreferencesWindow::ReverseScrollDirectionCheck_Action);

    ReconnectAutomaticallyCheckbox = new QCheckBox(QStringLiteral("Reconnect Automatically"), this);
    ReconnectAutomaticallyCheckbox->setObjectName(QStringLiteral("ReconnectAutomaticallyCheckbox"));
    ReconnectAutomaticallyCheckbox->setGeometry(20, 52, 310, 20);
    connect(ReconnectAutomaticallyCheckbox, &QCheckBox::toggled, this,
            &PreferencesWindow::ReconnectAutomaticallyCheckbox_Action);

    RemoteControlCheckbox =
        new QCheckBox(QStringLiteral("Remote Control (scripts on this computer, SCPI)"), this);
    RemoteControlCheckbox->setObjectName(QStringLiteral("RemoteControlCheckbox"));
    RemoteControlCheckbox->setGeometry(20, 84, 310, 20);
    connect(RemoteControlCheckbox, &QCheckBox::toggled, this,
            &PreferencesWindow::RemoteControlCheckbox_Action);
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    if (!mOpened) {
        mOpened = true;
        Event_Open();
    }
    QWidget::showEvent(event);
}

void PreferencesWindow::Event_Open() {
    EnableLoggingCheckbox->setChecked(Preferences::EnableLogging());
    ReconnectAutomaticallyCheckbox->setChecked(Preferences::ReconnectAutomatically());
    RemoteControlCheckbox->setChecked(Preferences::RemoteControl());
    ReverseScrollDirectionCheck->hide();
    setFixedSize(width(), kOpenHeight);
    if (QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        over && over != this)
        move(over->geometry().center() - rect().center());
    FitWindowToScreen(this);
    mSettingUp = false;
}

void PreferencesWindow::EnableLoggingCheckbox_Action() {
    if (mSettingUp)
        return;
    Preferences::SetEnableLogging(EnableLoggingCheckbox->isChecked());
}

void PreferencesWindow::ReverseScrollDirectionCheck_Action() {
    if (mSettingUp)
        return;
    Preferences::SetReverseScrollDirection(ReverseScrollDirectionCheck->isChecked());
}

void PreferencesWindow::ReconnectAutomaticallyCheckbox_Action() {
    if (mSettingUp)
        return;
    Preferences::SetReconnectAutomatically(ReconnectAutomaticallyCheckbox->isChecked());
}

void PreferencesWindow::RemoteControlCheckbox_Action() {
    if (mSettingUp)
        return;
    Preferences::SetRemoteControl(RemoteControlCheckbox->isChecked());
    emit RemoteControlChanged(RemoteControlCheckbox->isChecked());
}
