#pragma once

#include <QObject>

// One of the instrument's six settings as the session holds it: the value in effect (what the
// instrument was last told), the value set by hand (which comes back when a formula stops driving
// it), its limits, step, decimals and default, and who drives it now. Only the session changes it;
// fields bind to it and show every change, whoever made it.
class InstrumentSetting : public QObject {
    Q_OBJECT
public:
    enum Id : int { Threshold, VoltmeterOffset, OutputVoltage, OutputCurrent, MaxVoltage, MaxCurrent, Count };
    Q_ENUM(Id)

    // A remote client sets values by hand, as the user does; it is told apart for the log and the
    // window.
    enum class Driver { User, Formula, Remote };
    Q_ENUM(Driver)

    InstrumentSetting(Id id, float minimum, float maximum, float step, int decimalPlaces, float defaultValue,
                      QObject* parent = nullptr);

    Id Which() const { return mId; }
    float Value() const { return mValue; }
    float ManualValue() const { return mManualValue; }
    float Minimum() const { return mMinimum; }
    // The highest value allowed now: an output's maximum follows its maximum setting.
    float Maximum() const { return mMaximum; }
    float Step() const { return mStep; }
    int DecimalPlaces() const { return mDecimalPlaces; }
    float Default() const { return mDefault; }
    Driver DrivenBy() const { return mDriver; }
    // The remote client that holds the setting (its description), empty unless DrivenBy is Remote.
    QString Holder() const { return mHolder; }
    bool IsDrivenByFormula() const { return mDriver == Driver::Formula; }

    // Letting go of an instrument returns the settings to their defaults in this order: a maximum
    // is raised back before its output, so that no step holds an output above its maximum or a
    // default down. A reset that keeps the maxima takes the same order without them.
    static constexpr Id kResetOrder[] = {MaxVoltage, MaxCurrent,    VoltmeterOffset,
                                         Threshold,  OutputVoltage, OutputCurrent};
    // A maximum is the bench's guard over its output.
    bool IsMaximum() const { return mId == MaxVoltage || mId == MaxCurrent; }

    // `value` within the limits in force now; NaN stays NaN.
    float Limited(float value) const;
    // `value` lies within the limits in force now; NaN does not.
    bool Allows(float value) const;
    // `value` on the grid of steps, as a field puts what it is given.
    float OnStep(float value) const;
    // `value` at the setting's decimals, as the instrument is sent it.
    double AtDecimals(double value) const;
    // What the instrument is asked for when the setting takes `value`, already within the limits:
    // the output current goes onto its ramp's grid (see OutputCurrentTargetFor); every other
    // setting as it is.
    float ForInstrument(float value) const;
    // Where a requested output current sends the ramp: limited to its minimum, maxCurrent and its
    // absolute maximum, and otherwise put on the 0.05 A grid, but never above maxCurrent.
    static float OutputCurrentTargetFor(float requested, float maxCurrent);

signals:
    void ValueChanged(InstrumentSetting* sender, float value);
    void MaximumChanged(InstrumentSetting* sender, float maximum);
    void DriverChanged(InstrumentSetting* sender, InstrumentSetting::Driver driver);

private:
    friend class InstrumentSession;
    void mSetValue(float value);
    void mSetManualValue(float value) { mManualValue = value; }
    void mSetMaximum(float maximum);
    void mSetDriver(Driver driver, const QString& holder = {});

    Id mId;
    float mMinimum;
    float mMaximum;
    float mStep;
    int mDecimalPlaces;
    float mDefault;
    float mValue;
    float mManualValue;
    Driver mDriver = Driver::User;
    QString mHolder;
};
