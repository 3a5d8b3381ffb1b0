#pragma once

#include <QObject>
#include <QString>

class InstrumentSession;
class QComboBox;
class QFont;

// The instrument pop-up of the main window: lists the session's instruments and "None", connects
// to the one the user picks and lets go on "None", and follows the session as instruments come
// and go or it connects by itself.
class DeviceChooser : public QObject {
    Q_OBJECT
public:
    DeviceChooser(QComboBox& popup, InstrumentSession& session, QObject* parent = nullptr);

    // Lets go of any instrument, takes the list afresh and selects the only instrument when
    // `autoSelect` is set and there is exactly one (which connects it), "None" otherwise.
    void ShowFreshList(bool autoSelect);
    // Acts on the pop-up's selection: connects to the instrument, or lets go on "None".
    void SelectionChanged();

private:
    // Refills the pop-up with the session's list and selects the row of `path` ("None" when the
    // path is empty or gone), without acting on it.
    void mShowDevices(const QString& path);
    void mFitFont();

    QComboBox& mPopup;
    InstrumentSession& mSession;
    // Set when the selection changed, so that the user's pick that caused it is not handled twice.
    bool mChangeHandled = false;
};
