#pragma once

#include "instrument/Wrenbox.h"
#include "link/VendorDevice.h"
#include "support/NullableSingle.h"
#include "support/ThrottledLogLine.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class CalculationRunner;
class DeviceWatcher;
class ProcessActivity;
class ReadingsRecorder;

// The program's engine, without a window: it owns the instrument for the whole run, connects to
// the device the user chooses and lets go of it, keeps the computer awake while connected, logs
// the device block, pushes the settings on connecting, decides the warnings, switches the supply
// off when it must, and closes in order at the end. Windows forward the user's actions to it and
// present what it reports.
class InstrumentSession : public QObject {
    Q_OBJECT
public:
    using DeviceFinder = std::function<QList<VendorDevice>()>;

    // How dangerous the measured voltages are; the instrument's warning LED follows.
    enum DangerLevel : int {
        DangerNone = 0,
        DangerVoltmeter = 1, // voltmeter input beyond 29.5 V either way
        DangerExternal = 2,  // external supply above 21.0 V
    };
    Q_ENUM(DangerLevel)

    enum class MessageColor { Normal, OverCurrent, NegativeExternal, ExternalDanger };

    // The supply's message line as it should be shown.
    struct Message {
        QString Text;
        MessageColor Color = MessageColor::Normal;
        bool Visible = false;
        bool operator==(const Message&) const = default;
    };

    static const QString kOverCurrent;
    static const QString kExternalPowerAvailable;
    static const QString kNegativeExternalVoltage;

    // Longest wait for the instrument to take its last commands before it is given up on.
    static constexpr int kCloseWaitMilliseconds = 1500;
    static constexpr int kReadingsInterval = 50;
    static constexpr int kClearMessageDelay = 5000;
    static constexpr float kExternalPowerThreshold = 17.0f;
    // An external input reading below this is really negative, not noise around 0 V.
    static constexpr float kNegativeExternalTrip = -0.5f;
    static constexpr float kVoltmeterDangerVoltage = 29.5f;
    static constexpr float kExternalDangerVoltage = 21.0f;

    // `finder` lists the attached instruments; by default discovery, taken again whenever the
    // system reports serial devices coming or going.
    explicit InstrumentSession(DeviceFinder finder = {}, QObject* parent = nullptr);
    ~InstrumentSession() override;

    // Takes the list again whenever `watcher` reports a change; replaces the watcher in use.
    void SetDeviceWatcher(std::unique_ptr<DeviceWatcher> watcher);

    Wrenbox& Instrument() { return *mSerial1; }
    const Wrenbox& Instrument() const { return *mSerial1; }
    // The history of the readings, the energy counters and the CSV recording.
    ReadingsRecorder& Recorder() { return *mRecorder; }

    // The formulas that drive the instrument; they run for the session's whole life.
    CalculationRunner& Calculations() { return *mCalculations; }

    // ---- Connection
    // Lets go of any instrument, then lists the attached ones. A lost instrument is no longer
    // awaited.
    QList<VendorDevice> FindDevices();
    // The attached instruments as last listed.
    QList<VendorDevice> Devices() const { return mDevices; }
    // Connects to the device at `path`, letting go of the current instrument first; a failure is
    // reported by CantConnect.
    void Connect(const QString& path);
    // Lets go of the instrument (output off, nothing written after it) and enters the
    // disconnected state, also when nothing was connected. A lost instrument is no longer awaited.
    void LetGo();
    // An instrument lost by unplugging or silence is awaited: it is connected again when it comes
    // back, unless "Reconnect Automatically" is off.
    bool IsAwaitingLostDevice() const { return !mLostDeviceKey.isEmpty(); }
    // The orderly end: output off, the instrument's last answers awaited (at most
    // kCloseWaitMilliseconds), then Closed.
    void Close();

    bool IsConnected() const { return mConnected; }
    bool IsClosing() const { return mClosing; }
    bool IsContactLost() const { return mContactLost; }
    // Nothing is open, being let go of or waiting to be opened.
    bool IsIdle() const;
    QString DevicePath() const { return mDevicePath; }
    // The serial number the connected instrument reported; empty while none is known.
    QString SerialNumber() const { return mSerialNumber; }
    void ClearSerialNumber() { mSerialNumber.clear(); }
    // The keep-awake activity, held exactly while connected; null otherwise.
    const ProcessActivity* KeepAwake() const { return mBackgroundTask.get(); }

    // ---- Settings, each limited as the instrument's models limit it; sent when connected.
    void SetThresholdVoltage(float volts);
    void SetVoltmeterOffset(float volts);
    void SetOutputVoltage(float volts);
    void SetOutputCurrent(float amperes);
    void SetMaxVoltage(float volts);
    void SetMaxCurrent(float amperes);
    float ThresholdVoltage() const { return mThresholdVoltage; }

    // Switching on is refused while the last record showed the external supply reversed.
    void SetOutputOn(bool on);
    bool IsOutputOn() const { return mOutputOn; }
    bool IsExternalSupplyReversed() const { return mExternalReversed; }
    void Blink();
    void ResetMaxMinValues();
    void ResetPulseCount();
    // Switches the output off, sends the instrument into its loader and lets go of it.
    void UpdateFirmware();

    // ---- Readings and warnings
    const Message& PowerSupplyMessage() const { return mMessage; }
    DangerLevel CurrentDangerLevel() const { return mDangerLevel; }
    static DangerLevel DangerLevelFor(float voltmeterVoltage, float externalVoltage);
    static int LEDFor(DangerLevel level);
    // How the log names a danger level.
    static QString DangerLevelText(DangerLevel level);
    // The message-line rule run on every readings update; logs what it saw when that changed.
    void UpdatePowerSupplyMessage(const NullableSingle& externalVoltage);
    // That log line: the external voltage (or Null) and the message text.
    static QString ExternalVoltageLine(const NullableSingle& externalVoltage, const QString& message);
    // The least time between two of those lines.
    ThrottledLogLine& ExternalVoltageLog() { return mExternalVoltageLine; }
    qint64 ReadingsUpdateCount() const { return mReadingsUpdateCount; }

signals:
    // Entered the connected (true) or the disconnected (false) state; raised on every entry, also
    // when the state does not change.
    void ConnectionChanged(InstrumentSession* sender, bool connected);
    void CantConnect(InstrumentSession* sender, const QString& path);
    void DeviceIdentified(InstrumentSession* sender, const QString& serialNumber,
                          const QString& firmwareVersion);
    // The instrument stopped (true) or started again (false) answering.
    void ContactLostChanged(InstrumentSession* sender, bool lost);
    // The attached instruments changed by themselves (plugged in or out); see Devices.
    void DevicesChanged(InstrumentSession* sender);
    void OutputOnChanged(InstrumentSession* sender, bool on);
    void MessageChanged(InstrumentSession* sender, const InstrumentSession::Message& message);
    void DangerLevelChanged(InstrumentSession* sender, InstrumentSession::DangerLevel level);
    // The readings changed; at most once per kReadingsInterval.
    void ReadingsChanged(InstrumentSession* sender);
    void ModeTextChanged(InstrumentSession* sender, const QString& modeText);
    void Closed(InstrumentSession* sender);

private:
    void mConnect(const QString& path);
    void mOpenPending();
    void mLoseContact();
    bool mRelist();
    void mForgetLostDevice();
    void mDeclineLostDevice();
    bool mLostDeviceIsListed() const;
    QString mKeyOfPath(const QString& path) const;
    void DeviceWatcher_DevicesChanged();
    void DeviceWatcher_DeviceRemoved(const QString& deviceNode);
    void mLetGoOfInstrument();
    void mEnterConnected();
    void mEnterDisconnected();
    void mWaitForPortToClose();
    void mPortClosedPoll_Action();
    void mFinishClosing();
    void mSetMessage(const Message& message);
    void mClearPowerSupplyMessage();
    void mSetDangerLevel(DangerLevel level, bool tellInstrument);
    void mStartReadingsTimer();
    void ReadingsTimer_Action();

    void Serial1_DeviceDataAvailable(const QString& partNumber, const QString& uid,
                                     const QString& firmwareVersion, const QString& serialNumber,
                                     const QString& manufacturerSerialNumber);
    void Serial1_UnresponsiveStatusChanged(bool unresponsive);
    void Serial1_PowerSupplyCurrentSafetyLevelChanged(bool overCurrent);
    void Serial1_MDataProcessed(float voltmeterVoltage, float reportedExternalVoltage);

    DeviceFinder mDeviceFinder;
    std::unique_ptr<DeviceWatcher> mDeviceWatcher;
    QList<VendorDevice> mDevices;
    // What identifies an instrument when it comes back: its USB serial number, or its path when
    // it has none. Kept for the connected one, and for the lost one while it is awaited.
    QString mConnectedKey;
    QString mLostDeviceKey;
    QString mLostDevicePath;
    // Set once the lost instrument has left the list (or shows up at another path, having left and
    // come back between two looks): only its return counts, not a stalled instrument that never
    // went away.
    bool mLostDeviceGone = false;
    // The lost instrument that the user chose "None" or Rescan over while it was gone: when it
    // comes back it waits for the user, even as the only instrument.
    QString mDeclinedKey;
    bool mReconnecting = false;
    Wrenbox* mSerial1 = nullptr;
    CalculationRunner* mCalculations = nullptr;
    std::unique_ptr<ProcessActivity> mBackgroundTask;
    QString mDevicePath;
    QString mPendingPath;
    QString mSerialNumber;
    bool mConnected = false;
    bool mClosing = false;
    bool mClosedReported = false;
    bool mContactLost = false;
    bool mOutputOn = false;
    // The last record of this connection showed a negative external voltage.
    bool mExternalReversed = false;

    float mThresholdVoltage;
    float mOutputVoltage;

    Message mMessage;
    DangerLevel mDangerLevel = DangerNone;
    QTimer mClearPowerSupplyMessageTimer;
    QTimer mReadingsTimer;
    qint64 mReadingsUpdateCount = 0;
    // The external-voltage line of the readings updates: logged when it changes, not 20 times a
    // second (it would fill the day file with repeats and noise).
    ThrottledLogLine mExternalVoltageLine;

    // Waiting for the port to finish closing, before opening another one or before ending.
    QTimer mPortClosedPoll;
    QElapsedTimer mPortClosedWait;

    std::unique_ptr<ReadingsRecorder> mRecorder;
};
