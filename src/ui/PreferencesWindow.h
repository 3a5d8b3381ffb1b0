#pragma once

#include <QWidget>

class QCheckBox;

// Switches diagnostic logging, the automatic reconnection of a lost instrument and remote control
// on or off; each choice is written to the preferences at once. A box for reverse scrolling exists
// but is hidden whenever the window opens.
class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    static constexpr int kDesignHeight = 124;
    // The hidden reverse-scrolling box gives its place to the reconnection box.
    static constexpr int kOpenHeight = 124;

    QCheckBox* EnableLoggingCheckbox = nullptr;
    QCheckBox* ReverseScrollDirectionCheck = nullptr;
    QCheckBox* ReconnectAutomaticallyCheckbox = nullptr;
    QCheckBox* RemoteControlCheckbox = nullptr;

    void EnableLoggingCheckbox_Action();
    void ReverseScrollDirectionCheck_Action();
    void ReconnectAutomaticallyCheckbox_Action();
    void RemoteControlCheckbox_Action();

signals:
    // The "Remote Control" preference was changed here (it is already stored).
    void RemoteControlChanged(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Event_Open();

    bool mSettingUp = true;
    bool mOpened = false;
};
