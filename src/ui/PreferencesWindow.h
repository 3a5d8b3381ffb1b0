#pragma once

#include <QWidget>

class QCheckBox;

// Switches diagnostic logging on or off; the choice is written to the preferences at once. A
// second box (reverse scrolling) exists but is hidden whenever the window opens.
class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    static constexpr int kDesignHeight = 92;
    static constexpr int kOpenHeight = 60;

    QCheckBox* EnableLoggingCheckbox = nullptr;
    QCheckBox* ReverseScrollDirectionCheck = nullptr;

    void EnableLoggingCheckbox_Action();
    void ReverseScrollDirectionCheck_Action();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Event_Open();

    bool mSettingUp = true;
    bool mOpened = false;
};
