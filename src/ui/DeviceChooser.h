#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class InstrumentBench;
class InstrumentSession;
class QComboBox;
class QFont;

// The instrument pop-up of the main window: lists the session's instruments and "None", connects
// to the one the user picks and lets go on "None", and follows the session as instruments come
// and go or it connects by itself. Instruments another window holds are listed as in use and
// cannot be picked; while this window holds one, each instrument nobody holds also has an
// "Open in New Window" row.
class DeviceChooser : public QObject {
    Q_OBJECT
public:
    DeviceChooser(QComboBox& popup, InstrumentSession& session, QObject* parent = nullptr);

    // The program's sessions, whose instruments are listed as in use and are never picked by
    // itself; without one, the session is taken to be the only one.
    void SetBench(const InstrumentBench* bench);

    // Lets go of any instrument, takes the list afresh and selects `preferred` when it is listed
    // and free, else the only instrument when `autoSelect` is set and exactly one is free (either
    // connects it), "None" otherwise.
    void ShowFreshList(bool autoSelect, const QString& preferred = QString());
    // Acts on the pop-up's selection: connects to the instrument, or lets go on "None".
    void SelectionChanged();

    static QString InUseText(const QString& name);
    static QString OpenInNewWindowText(const QString& name);

signals:
    // The user picked "Open in New Window" for the instrument at `path`.
    void OpenInNewWindowRequested(const QString& path);

private:
    // Refills the pop-up with the session's list and selects the row of `path` ("None" when the
    // path is empty or gone), without acting on it.
    void mShowDevices(const QString& path);
    void mFitFont();
    // The row of "None".
    int mNoneRow() const;

    QComboBox& mPopup;
    InstrumentSession& mSession;
    QPointer<const InstrumentBench> mBench;
    // Set when the selection changed, so that the user's pick that caused it is not handled twice.
    bool mChangeHandled = false;
};
