#include "session/InstrumentSession.h"

#include "instrument/SettingLimits.h"
#include "session/ProcessActivity.h"
#include "session/ReadingsRecorder.h"
#include "support/AppSupport.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QVersionNumber>

#include <algorithm>
#include <cmath>

const QString InstrumentSession::kOverCurrent = QStringLiteral("Over Current");
const QString InstrumentSession::kExternalPowerAvailable = QStringLiteral("External Power Available");
// Short enough for the message line: the unticked ON box already says the output went off.
const QString InstrumentSession::kNegativeExternalVoltage = QStringLiteral("Negative External Voltage");

namespace {

constexpr int kPortClosedPollInterval = 20;

QString SoftwareVersion() {
    QString text = QCoreApplication::applicationVersion();
    if (text.isEmpty())
        text = QStringLiteral(WRENBOX_VERSION);
    const QVersionNumber v = QVersionNumber::fromString(text);
    return QStringLiteral("%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

} // namespace

InstrumentSession::InstrumentSession(DeviceFinder finder, QObject* parent)
    : QObject(parent), mDeviceFinder(std::move(finder)), mThresholdVoltage(SettingLimits::Threshold.Default),
      mOutputVoltage(SettingLimits::OutputVoltage.Default) {
    if (!mDeviceFinder)
        mDeviceFinder = [] { return VendorDevice::FindDevices(); };

    mSerial1 = new Wrenbox(this);
    mSerial1->setBaudRate(QSerialPort::Baud57600);
    mSerial1->setDataBits(QSerialPort::Data8);
    mSerial1->setParity(QSerialPort::NoParity);
    mSerial1->setStopBits(QSerialPort::OneStop);
    mSerial1->setFlowControl(QSerialPort::NoFlowControl);
    mSerial1->SetControlLines(true, true);

    connect(mSerial1, &Wrenbox::DeviceDataAvailable, this,
            [this](Wrenbox*, const QString& p, const QString& u, const QString& f, const QString& s,
                   const QString& m) { Serial1_DeviceDataAvailable(p, u, f, s, m); });
    connect(
        mSerial1, &SynchronousSerial::UnresponsiveStatusChanged, this,
        [this](SynchronousSerial*, bool unresponsive) { Serial1_UnresponsiveStatusChanged(unresponsive); });
    connect(mSerial1, &Wrenbox::VoltmeterDataChanged, this, [this] { mStartReadingsTimer(); });
    connect(mSerial1, &Wrenbox::CounterTimerDataChanged, this, [this] { mStartReadingsTimer(); });
    connect(mSerial1, &Wrenbox::PowerSupplyDataChanged, this, [this] { mStartReadingsTimer(); });
    connect(mSerial1, &Wrenbox::PowerSupplyCurrentSafetyLevelChanged, this,
            [this](Wrenbox*, bool over) { Serial1_PowerSupplyCurrentSafetyLevelChanged(over); });
    connect(mSerial1, &Wrenbox::MDataProcessed, this, [this](Wrenbox*, float voltmeter, float external) {
        Serial1_MDataProcessed(voltmeter, external);
    });
    connect(mSerial1, &Wrenbox::ModeTextChanged, this,
            [this](Wrenbox*, const QString& text) { emit ModeTextChanged(this, text); });

    mReadingsTimer.setSingleShot(true);
    mReadingsTimer.setTimerType(Qt::PreciseTimer);
    mReadingsTimer.setInterval(kReadingsInterval);
    connect(&mReadingsTimer, &QTimer::timeout, this, &InstrumentSession::ReadingsTimer_Action);
    // One update at the start shows the empty readings.
    mReadingsTimer.start();

    mClearPowerSupplyMessageTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the message is promised its full five seconds.
    mClearPowerSupplyMessageTimer.setTimerType(Qt::PreciseTimer);
    mClearPowerSupplyMessageTimer.setInterval(kClearMessageDelay);
    connect(&mClearPowerSupplyMessageTimer, &QTimer::timeout, this,
            &InstrumentSession::mClearPowerSupplyMessage);

    mPortClosedPoll.setInterval(kPortClosedPollInterval);
    connect(&mPortClosedPoll, &QTimer::timeout, this, &InstrumentSession::mPortClosedPoll_Action);

    mRecorder = std::make_unique<ReadingsRecorder>(*this);
}

InstrumentSession::~InstrumentSession() {
    mPortClosedPoll.stop();
    mReadingsTimer.stop();
    mClearPowerSupplyMessageTimer.stop();
}

// ---- Connection ----------------------------------------------------------------------------------

bool InstrumentSession::IsIdle() const {
    return !mSerial1->IsOpen() && mPendingPath.isEmpty() && !mClosing;
}

QList<VendorDevice> InstrumentSession::FindDevices() {
    LetGo();
    return mDeviceFinder();
}

void InstrumentSession::Connect(const QString& path) {
    if (mClosing)
        return;
    if (path.isEmpty()) {
        LetGo();
        return;
    }
    mPendingPath = path;
    // The instrument being let go of must take its switch-off before its port is reused or another
    // instrument is opened.
    if (mSerial1->IsOpen()) {
        mLetGoOfInstrument();
        mEnterDisconnected();
        mWaitForPortToClose();
        return;
    }
    mOpenPending();
}

void InstrumentSession::LetGo() {
    mPendingPath.clear();
    if (!mClosing)
        mPortClosedPoll.stop();
    if (mSerial1->IsOpen())
        mLetGoOfInstrument();
    mEnterDisconnected();
}

void InstrumentSession::mLetGoOfInstrument() {
    // Already being let go of: its switch-off is queued and must not be dropped.
    if (mSerial1->IsClosing())
        return;
    // Polls still waiting would go out before the switch-off and, with a slow instrument, use up
    // the time it is given; nothing needs their answers any more.
    mSerial1->EnableDataStream(false);
    mSerial1->RemoveAllCommands();
    // Close queues the output-off command as the last one this instrument hears.
    mSerial1->Close();
}

void InstrumentSession::mWaitForPortToClose() {
    if (!mPortClosedPoll.isActive()) {
        mPortClosedWait.start();
        mPortClosedPoll.start();
    }
}

void InstrumentSession::mPortClosedPoll_Action() {
    if (mSerial1->IsOpen() && mPortClosedWait.elapsed() < kCloseWaitMilliseconds)
        return;
    mPortClosedPoll.stop();
    if (mSerial1->IsOpen()) {
        // The instrument has not taken its queue in time (a poll still unanswered keeps the
        // switch-off waiting behind it): the switch-off is written anyway before giving up.
        Logging::Log(QStringLiteral("Giving Up On Wrenbox"));
        mSerial1->SwitchOutputOffNow();
        mSerial1->Abandon();
    }
    if (mClosing) {
        mFinishClosing();
        return;
    }
    mOpenPending();
}

void InstrumentSession::mOpenPending() {
    const QString path = mPendingPath;
    mPendingPath.clear();
    if (path.isEmpty() || mClosing)
        return;
    mSerial1->setPortName(path);
    mDevicePath = path;
    if (mSerial1->Open()) {
        mEnterConnected();
        return;
    }
    mEnterDisconnected();
    emit CantConnect(this, path);
}

void InstrumentSession::mEnterConnected() {
    if (!mBackgroundTask)
        mBackgroundTask = std::make_unique<ProcessActivity>(QStringLiteral("Wrenbox Connected"));
    mConnected = true;
    mSerial1->EnableDataStream(true);
    if (mOutputOn) {
        mOutputOn = false;
        emit OutputOnChanged(this, false);
    }
    // The output may still be on from before a stall or an earlier program: it is switched off so
    // that it matches the unticked ON box, then the settings that the instrument must know.
    mSerial1->PowerSupply()->Off();
    mSerial1->CounterTimer()->SetThresholdVoltage(mThresholdVoltage);
    mSerial1->PowerSupply()->SetOutputVoltage(mOutputVoltage);
    const bool wasLost = mContactLost;
    mContactLost = false;
    emit ConnectionChanged(this, true);
    if (wasLost)
        emit ContactLostChanged(this, false);
}

void InstrumentSession::mEnterDisconnected() {
    mConnected = false;
    mBackgroundTask.reset();
    mSerial1->EnableDataStream(false);
    mSerialNumber.clear();
    if (mOutputOn) {
        mOutputOn = false;
        emit OutputOnChanged(this, false);
    }
    // The warnings belong to the instrument being let go of; its models forget them silently.
    mSetDangerLevel(DangerNone, false);
    mClearPowerSupplyMessageTimer.stop();
    mSetMessage({});
    emit ModeTextChanged(this, QString());
    emit ConnectionChanged(this, false);
}

void InstrumentSession::Close() {
    if (mClosing)
        return;
    mClosing = true;
    mPendingPath.clear();
    const bool wasOpen = mSerial1->IsOpen();
    if (wasOpen)
        mLetGoOfInstrument();
    mConnected = false;
    mBackgroundTask.reset();
    if (mOutputOn) {
        mOutputOn = false;
        emit OutputOnChanged(this, false);
    }
    mPortClosedPoll.stop();
    mWaitForPortToClose();
}

void InstrumentSession::mFinishClosing() {
    if (mClosedReported)
        return;
    mClosedReported = true;
    mBackgroundTask.reset();
    emit Closed(this);
}

void InstrumentSession::Serial1_DeviceDataAvailable(const QString& p, const QString& u, const QString& f,
                                                    const QString& s, const QString& m) {
    Logging::Log(QStringLiteral("Connected to Wrenbox at ") + mDevicePath);
    Logging::Log(QStringLiteral("Host Platform:  ") + AppSupport::GetPlatform());
    Logging::Log(QStringLiteral("Software Version:  ") + SoftwareVersion());
    Logging::Log(QStringLiteral("PartNumber:  ") + p);
    Logging::Log(QStringLiteral("UID:  ") + u);
    Logging::Log(QStringLiteral("Firmware Version:  ") + f);
    Logging::Log(QStringLiteral("Serial Number:   ") + s);
    if (m.compare(QStringLiteral("blank"), Qt::CaseInsensitive) != 0)
        Logging::Log(QStringLiteral("Manufacturer Serial Number:  ") + m);
    mSerialNumber = s;
    emit DeviceIdentified(this, s, f);
}

void InstrumentSession::Serial1_UnresponsiveStatusChanged(bool unresponsive) {
    mSerialNumber.clear();
    if (!unresponsive) {
        if (mContactLost) {
            mContactLost = false;
            emit ContactLostChanged(this, false);
        }
        return;
    }
    // Whatever is still queued, the switch-off among it, is about to be dropped: it is written
    // once more, past the queue, for an instrument that may recover from its stall.
    mSerial1->SwitchOutputOffNow();
    if (mClosing || !mConnected)
        return;
    Logging::Log(QStringLiteral("Lost contact with Wrenbox.  Was it disconnected?"));
    mSerial1->EnableDataStream(false);
    mContactLost = true;
    mLetGoOfInstrument();
    mEnterDisconnected();
    emit ContactLostChanged(this, true);
}

// ---- Settings ------------------------------------------------------------------------------------

void InstrumentSession::SetThresholdVoltage(float volts) {
    mSerial1->CounterTimer()->SetThresholdVoltage(volts);
    // The model only sends the threshold; it is kept here for the next connection.
    if (!std::isnan(volts))
        mThresholdVoltage =
            std::clamp(volts, SettingLimits::Threshold.Minimum, SettingLimits::Threshold.Maximum);
}

void InstrumentSession::SetVoltmeterOffset(float volts) {
    mSerial1->Voltmeter()->SetOffsetVoltage(volts);
}

void InstrumentSession::SetOutputVoltage(float volts) {
    mSerial1->PowerSupply()->SetOutputVoltage(volts);
    mOutputVoltage = mSerial1->PowerSupply()->OutputVoltage();
}

void InstrumentSession::SetOutputCurrent(float amperes) {
    mSerial1->PowerSupply()->SetOutputCurrent(amperes);
}

void InstrumentSession::SetMaxVoltage(float volts) {
    mSerial1->PowerSupply()->SetMaxVoltage(volts);
}

void InstrumentSession::SetMaxCurrent(float amperes) {
    mSerial1->PowerSupply()->SetMaxCurrent(amperes);
}

void InstrumentSession::SetOutputOn(bool on) {
    if (on && !mConnected) {
        // Nothing to switch on; whoever asked is told the output is off.
        emit OutputOnChanged(this, false);
        return;
    }
    if (on) {
        mSerial1->PowerSupply()->On(mOutputVoltage);
        Message message = mMessage;
        message.Text.clear();
        mSetMessage(message);
    } else {
        mSerial1->PowerSupply()->Off();
    }
    if (mOutputOn != on) {
        mOutputOn = on;
        emit OutputOnChanged(this, on);
    }
}

void InstrumentSession::Blink() {
    mSerial1->ChangeLED(Wrenbox::LEDBlink);
}

void InstrumentSession::ResetMaxMinValues() {
    mSerial1->Voltmeter()->ResetMaxMinValues();
}

void InstrumentSession::ResetPulseCount() {
    mSerial1->CounterTimer()->ResetPulseCount();
}

void InstrumentSession::UpdateFirmware() {
    if (mOutputOn) {
        mOutputOn = false;
        emit OutputOnChanged(this, false);
    }
    if (!mSerial1->IsOpen())
        return;
    mSerial1->EnableDataStream(false);
    mSerial1->RemoveAllCommands();
    // Both go through the queue like any command, so nothing here waits for the line; after the
    // loader command the instrument hears nothing more.
    mSerial1->Write(QStringLiteral("P0\r"), QString());
    mSerial1->Write(QStringLiteral("B5\r"), QString());
    mSerial1->CloseQuietly();
    mEnterDisconnected();
}

// ---- Readings and warnings -----------------------------------------------------------------------

void InstrumentSession::mStartReadingsTimer() {
    if (!mReadingsTimer.isActive())
        mReadingsTimer.start();
}

void InstrumentSession::ReadingsTimer_Action() {
    ++mReadingsUpdateCount;
    UpdatePowerSupplyMessage(mSerial1->PowerSupply()->ExternalVoltage());
    emit ReadingsChanged(this);
}

void InstrumentSession::UpdatePowerSupplyMessage(const NullableSingle& v) {
    if (v.IsNull()) {
        Logging::Log(QStringLiteral("External Voltage Is Null and Power Supply Message is ") + mMessage.Text);
    } else {
        Logging::Log(QStringLiteral("External Voltage Is ") + v.ToString(QLocale()) +
                     QStringLiteral(" and Power Supply Message is ") + mMessage.Text);
    }
    if (mMessage.Text.compare(kOverCurrent, Qt::CaseInsensitive) == 0)
        return;
    if (v.IsNull()) {
        mSetMessage({});
        return;
    }
    if (v.Compare(kExternalPowerThreshold) > 0) {
        mSetMessage({kExternalPowerAvailable, MessageColor::Normal, true});
        mClearPowerSupplyMessageTimer.start();
    }
}

void InstrumentSession::mClearPowerSupplyMessage() {
    // Over-current is only taken back when it ends.
    if (mMessage.Text.compare(kOverCurrent, Qt::CaseInsensitive) == 0)
        return;
    mSetMessage({});
}

void InstrumentSession::mSetMessage(const Message& message) {
    if (message == mMessage)
        return;
    mMessage = message;
    emit MessageChanged(this, mMessage);
}

void InstrumentSession::Serial1_PowerSupplyCurrentSafetyLevelChanged(bool over) {
    Logging::Log(over ? QStringLiteral("Over Current Is True") : QStringLiteral("Over Current Is False"));
    if (over)
        mSetMessage({kOverCurrent, MessageColor::OverCurrent, true});
    else
        mSetMessage({});
}

void InstrumentSession::Serial1_MDataProcessed(float voltmeterVoltage, float reportedExternalVoltage) {
    if (!mConnected)
        return;
    if (reportedExternalVoltage < kNegativeExternalTrip) {
        if (mOutputOn) {
            Logging::Log(QStringLiteral("Negative External Voltage, Output Off"));
            SetOutputOn(false);
        }
        if (mMessage.Text.compare(kOverCurrent, Qt::CaseInsensitive) != 0)
            mSetMessage({kNegativeExternalVoltage, MessageColor::NegativeExternal, true});
        mClearPowerSupplyMessageTimer.start();
    }
    const float external = std::max(reportedExternalVoltage, 5.0f);
    mSetDangerLevel(DangerLevelFor(voltmeterVoltage, external), true);
}

InstrumentSession::DangerLevel InstrumentSession::DangerLevelFor(float voltmeterVoltage,
                                                                 float externalVoltage) {
    // Thirty volts of either sign are just as dangerous on the bench.
    if (std::fabs(double(voltmeterVoltage)) > double(kVoltmeterDangerVoltage))
        return DangerVoltmeter;
    if (double(externalVoltage) > double(kExternalDangerVoltage))
        return DangerExternal;
    return DangerNone;
}

int InstrumentSession::LEDFor(DangerLevel level) {
    switch (level) {
    case DangerVoltmeter:
        return Wrenbox::LEDVoltmeterDanger;
    case DangerExternal:
        return Wrenbox::LEDExternalDanger;
    case DangerNone:
        break;
    }
    return Wrenbox::LEDNormal;
}

void InstrumentSession::mSetDangerLevel(DangerLevel level, bool tellInstrument) {
    if (level == mDangerLevel)
        return;
    mDangerLevel = level;
    if (tellInstrument)
        mSerial1->ChangeLED(LEDFor(level));
    emit DangerLevelChanged(this, level);
}
