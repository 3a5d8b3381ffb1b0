#pragma once

#include <QWidget>

class QCheckBox;

// Switches diagnostic logging and the automatic reconnection of a lost instrument on or off; each
// choice is written to the preferences at once. A box for reverse scrolling exists but is hidden
// whenever the window opens.
class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    static constexpr int kDesignHeight = 92;
    // The hidden reverse-scrolling box gives its place to the reconnection box.
    static constexpr int kOpenHeight = 92;

    QCheckBox* EnableLoggingCheckbox = nullptr;
    QCheckBox* ReverseScrollDirectionCheck = nullptr;
    QCheckBox* ReconnectAutomaticallyCheckbox = nullptr;

    void EnableLoggingCheckbox_Action();
    void ReverseScrollDirectionCheck_Action();
    void ReconnectAutomaticallyCheckbox_Action();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Event_Open();

    bool mSettingUp = true;
    bool mOpened = false;
};
