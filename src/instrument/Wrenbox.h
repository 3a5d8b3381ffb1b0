#pragma once

#include "instrument/CounterTimer.h"
#include "instrument/PowerSupply.h"
#include "instrument/Voltmeter.h"
#include "link/SynchronousSerial.h"
#include "support/NullableSingle.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

// The instrument: speaks the Wrenbox protocol over the serial engine, polls it while the data
// stream is on, parses its records into the three models and passes their events and commands on.
class Wrenbox : public SynchronousSerial {
    Q_OBJECT
public:
    // LED states, sent to the instrument as decimal numbers.
    enum LED : int {
        LEDNormal = 1,
        LEDBlink = 4,
        LEDVoltmeterDanger = 6,
        LEDExternalDanger = 9,
    };
    Q_ENUM(LED)

    // How the supply regulates, from the status field of an "*M" record.
    enum class RegulationMode { None, ConstantVoltage, ConstantCurrent };
    Q_ENUM(RegulationMode)

    static constexpr int kGetMDataInterval = 50;
    static constexpr int kGetXDataInterval = 100;
    static constexpr int kGetSDataInterval = 1000;

    explicit Wrenbox(QObject* parent = nullptr);
    ~Wrenbox() override;

    // Opens the port, then asks for the device information whatever the outcome.
    bool Open() override;
    // Stops polling, switches the output off when open, clears the models, then closes once the
    // queue has drained.
    void Close() override;
    // The same without the switch-off, for an instrument that has been sent into its loader and
    // must hear nothing more.
    void CloseQuietly();
    // Forgets the last "*M" record, as Close does, so that the next one is taken whatever came
    // before: for a caller that feeds one open instance unrelated streams of records.
    void ForgetPreviousResponses();

    // Write-only: true polls "M", "X" and "S" on their timers, false stops all three.
    void EnableDataStream(bool enable);
    bool IsDataStreamEnabled() const;

    void GetDeviceInformation();
    void ChangeLED(int value);
    // The output-off command written at once, past the queue: the last word to an instrument that
    // is being given up on. False when the port could not take it.
    bool SwitchOutputOffNow();

    QString SerialNumber() const { return mSerialNumber; }
    void SetSerialNumber(const QString& serialNumber);
    QString PartNumber() const { return mPartNumber; }
    QString UID() const { return mUID; }
    QString FirmwareVersion() const { return mFirmwareVersion; }
    QString ManufacturerSerialNumber() const { return mManufacturerSerialNumber; }

    ::Voltmeter* Voltmeter() const { return mVoltmeter; }
    ::CounterTimer* CounterTimer() const { return mCounterTimer; }
    ::PowerSupply* PowerSupply() const { return mPowerSupply; }

signals:
    // A poll tick has just queued its commands; listeners that run at the poll rate do their work
    // here rather than on clocks of their own, which would each wake the program.
    void PollTicked(Wrenbox* sender);
    void DeviceDataAvailable(Wrenbox* sender, const QString& partNumber, const QString& uid,
                             const QString& firmwareVersion, const QString& serialNumber,
                             const QString& manufacturerSerialNumber);
    void VoltmeterDataChanged(Wrenbox* sender, const NullableSingle& voltage,
                              const NullableSingle& voltagePlusOffset, const NullableSingle& maxVoltage,
                              const NullableSingle& minVoltage);
    void CounterTimerDataChanged(Wrenbox* sender, const NullableSingle& frequency,
                                 const NullableSingle& period, const NullableSingle& pulseWidthHigh,
                                 const NullableSingle& pulseWidthLow, const NullableSingle& dutyCycle,
                                 const NullableSingle& pulseCount);
    void PowerSupplyDataChanged(Wrenbox* sender, const NullableSingle& actualVoltage,
                                const NullableSingle& actualCurrent, const NullableSingle& actualPower,
                                const NullableSingle& externalVoltage, bool isOverThreshold,
                                bool isExternalPowerConnected);
    void PowerSupplyCurrentSafetyLevelChanged(Wrenbox* sender, bool isOverCurrent);
    // Every "*M" record taken into the models, with the voltmeter reading and the external voltage
    // as the instrument reported them (before the supply model's lower limit on the latter).
    void MDataProcessed(Wrenbox* sender, float voltmeterVoltage, float reportedExternalVoltage);
    // The regulation mode of every processed "*M" record (None when the record does not say),
    // raised whether or not it differs from the last one.
    void RegulationModeReported(Wrenbox* sender, Wrenbox::RegulationMode mode);

private:
    void TimerAction_GetMData();
    void TimerAction_GetXData();
    void TimerAction_GetSData();
    void mPollTimer_Action();
    void ResponseAvailable_Event(const QString& line);
    void ResponseAvailable_ProcessMData(const QStringList& fields);
    void ResponseAvailable_ProcessXData(const QStringList& fields);
    void ResponseAvailable_ProcessUData(const QStringList& fields);
    void mClose(bool switchOff);

    ::Voltmeter* mVoltmeter;
    ::CounterTimer* mCounterTimer;
    ::PowerSupply* mPowerSupply;
    // One clock for the three polls: "X" and "S" come on every second and every twentieth tick of
    // the "M" poll, so the three share one wake-up instead of three clocks drifting apart.
    QTimer mGetMDataTimer;
    int mPollTick = 0;
    // Set by Close until the next Open: replies still in flight while the queue drains must not
    // refill the models that Close has just reset.
    bool mClosed = false;
    // Both outlive a reconnection of this instance: a reconnection must not replay the last "*M"
    // record into the models, and the LED is only sent when it changes. Close forgets the record.
    QHash<QString, QString> mPreviousResponses;
    int mOldValue = 0;
    QString mPartNumber;
    QString mUID;
    QString mFirmwareVersion;
    QString mSerialNumber;
    QString mManufacturerSerialNumber;
};
