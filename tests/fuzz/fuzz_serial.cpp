// Serial framing and record parsing: arbitrary bytes, delivered in arbitrary pieces over a real
// pseudo-terminal, through the serial engine's line assembly and the instrument's record handling
// (the real Wrenbox and SynchronousSerial, as in the program). After every line the models must
// hold no reading that is not finite, keep their limits and derived rules, and every event must
// carry what the getters hold.
//
// Input: byte 0 chooses the delivery (bits 0-5 seed the piece sizes; bit 6 switches the supply on
// first, so over-current is in play; bit 7 sets a voltmeter offset near the 32-bit limit); the
// rest is what the device sends. Each input ends with a
// CR LF and a marker line, so the engine's buffer is empty when the next input starts.
#include "FuzzSupport.h"
#include "instrument/Wrenbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using FuzzSupport::Check;

int gMaster = -1;
Wrenbox* gBox = nullptr;
QString gMarker;
bool gMarkerSeen = false;
quint64 gInputs = 0;

QString Show(const NullableSingle& n) {
    return n.HasValue() ? QString::number(n.SingleValue(), 'g', 9) : QStringLiteral("absent");
}

// Absent twice, or the same number to the bit.
bool Same(const NullableSingle& a, const NullableSingle& b) {
    if (a.HasValue() != b.HasValue())
        return false;
    if (a.IsNull())
        return true;
    const float x = a.SingleValue();
    const float y = b.SingleValue();
    return std::memcmp(&x, &y, sizeof x) == 0;
}

void CheckFinite(const NullableSingle& n, const char* what) {
    if (n.HasValue())
        Check(std::isfinite(n.SingleValue()), what, Show(n));
}

void CheckModels() {
    const Voltmeter& v = *gBox->Voltmeter();
    CheckFinite(v.Voltage(), "voltmeter reading not finite");
    CheckFinite(v.VoltagePlusOffset(), "voltmeter reading plus offset not finite");
    CheckFinite(v.MaxVoltage(), "voltmeter maximum not finite");
    CheckFinite(v.MinVoltage(), "voltmeter minimum not finite");
    if (v.MaxVoltage().HasValue() && v.MinVoltage().HasValue())
        Check(v.MaxVoltage().Compare(v.MinVoltage()) >= 0, "voltmeter maximum below minimum");

    const PowerSupply& s = *gBox->PowerSupply();
    CheckFinite(s.ActualVoltage(), "supply voltage not finite");
    CheckFinite(s.ActualCurrent(), "supply current not finite");
    CheckFinite(s.ActualPower(), "supply power not finite");
    CheckFinite(s.ExternalVoltage(), "external voltage not finite");
    if (s.ExternalVoltage().HasValue())
        Check(s.ExternalVoltage().SingleValue() >= 5.0f, "external voltage below 5 V",
              Show(s.ExternalVoltage()));
    if (s.ActualPower().HasValue())
        Check(s.ActualVoltage().HasValue() && s.ActualCurrent().HasValue() &&
                  Same(s.ActualPower(),
                       NullableSingle(s.ActualVoltage().SingleValue() * s.ActualCurrent().SingleValue())),
              "supply power is not voltage times current");
    Check(s.MaxVoltage() >= 1.0f && s.MaxVoltage() <= 20.1f, "maximum voltage outside its limits");
    Check(s.MaxCurrent() >= 0.6f && s.MaxCurrent() <= 2.1f, "maximum current outside its limits");
    Check(s.OutputVoltage() >= 1.0f && s.OutputVoltage() <= s.MaxVoltage(),
          "output voltage outside its limits");
    Check(s.OutputCurrentTarget() >= 0.6f && s.OutputCurrentTarget() <= s.MaxCurrent(),
          "output current target outside its limits");
    Check(s.OutputCurrent() >= 0.6f && s.OutputCurrent() <= 2.1f, "output current outside its limits");
    // Over-current is only judged once the switch-on has been answered, which the fuzzer does not
    // see; it can never be reported while the output is off or standing.
    if (s.IsOverCurrent())
        Check(s.IsOn() && s.ActualVoltage().HasValue() && double(s.ActualVoltage().SingleValue()) < 0.6,
              "over-current flag disagrees with the readings");

    const CounterTimer& c = *gBox->CounterTimer();
    const NullableSingle readings[] = {c.Frequency(),     c.Period(),    c.PulseWidthHigh(),
                                       c.PulseWidthLow(), c.DutyCycle(), c.PulseCount()};
    for (const NullableSingle& n : readings) {
        CheckFinite(n, "counter reading not finite");
        if (n.HasValue())
            Check(n.SingleValue() >= 0.0f, "counter reading negative", Show(n));
    }
    if (c.Frequency().HasValue())
        Check(c.Frequency().SingleValue() > 0.0f, "frequency not above 0", Show(c.Frequency()));
    if (c.DutyCycle().HasValue())
        Check(c.DutyCycle().SingleValue() > 0.0f && c.DutyCycle().SingleValue() <= 100.0f,
              "duty cycle outside (0, 100]", Show(c.DutyCycle()));
    const bool timing = c.Period().HasValue() || c.PulseWidthHigh().HasValue() ||
                        c.PulseWidthLow().HasValue() || c.DutyCycle().HasValue();
    if (timing)
        Check(c.Frequency().HasValue() && c.Frequency().SingleValue() <= 204000.0f,
              "timing readings without a frequency in the timer's range", Show(c.Frequency()));
    Check(c.GoodFrequencyCount() >= 0 && c.GoodFrequencyCount() <= CounterTimer::kHoldOffRecords,
          "hold-off count outside 0 to 80");
}

void ConnectChecks(Wrenbox* box) {
    // Connected after the instrument's own handler, so this runs once the line has been handled.
    QObject::connect(box, &SynchronousSerial::ResponseAvailable, box,
                     [](SynchronousSerial*, const QString& line) {
                         if (line == gMarker)
                             gMarkerSeen = true;
                         CheckModels();
                     });
    QObject::connect(box, &Wrenbox::VoltmeterDataChanged, box,
                     [](Wrenbox*, const NullableSingle& voltage, const NullableSingle& plusOffset,
                        const NullableSingle& max, const NullableSingle& min) {
                         const Voltmeter& v = *gBox->Voltmeter();
                         Check(Same(voltage, v.Voltage()) && Same(plusOffset, v.VoltagePlusOffset()) &&
                                   Same(max, v.MaxVoltage()) && Same(min, v.MinVoltage()),
                               "voltmeter event differs from the getters");
                     });
    QObject::connect(
        box, &Wrenbox::CounterTimerDataChanged, box,
        [](Wrenbox*, const NullableSingle& f, const NullableSingle& p, const NullableSingle& h,
           const NullableSingle& l, const NullableSingle& d, const NullableSingle& count) {
            const CounterTimer& c = *gBox->CounterTimer();
            Check(Same(count, c.PulseCount()), "counter event pulse count differs from the getter");
            const bool all = Same(f, c.Frequency()) && Same(p, c.Period()) && Same(h, c.PulseWidthHigh()) &&
                             Same(l, c.PulseWidthLow()) && Same(d, c.DutyCycle());
            const bool blanked = f.IsNull() && p.IsNull() && h.IsNull() && l.IsNull() && d.IsNull();
            Check(all || blanked, "counter event differs from the getters");
        });
    QObject::connect(box, &Wrenbox::PowerSupplyDataChanged, box,
                     [](Wrenbox*, const NullableSingle& voltage, const NullableSingle& current,
                        const NullableSingle& power, const NullableSingle& external, bool overThreshold,
                        bool externalPower) {
                         const PowerSupply& s = *gBox->PowerSupply();
                         Check(Same(voltage, s.ActualVoltage()) && Same(current, s.ActualCurrent()) &&
                                   Same(power, s.ActualPower()) && Same(external, s.ExternalVoltage()) &&
                                   overThreshold == s.IsOverThreshold() &&
                                   externalPower == s.IsExternalPowerConnected(),
                               "supply event differs from the getters");
                     });
    QObject::connect(box, &Wrenbox::PowerSupplyCurrentSafetyLevelChanged, box,
                     [](Wrenbox*, bool overCurrent) {
                         Check(overCurrent == gBox->PowerSupply()->IsOverCurrent(),
                               "over-current event differs from the getter");
                     });
    QObject::connect(box, &Wrenbox::MDataProcessed, box, [](Wrenbox*, float voltmeter, float external) {
        Check(std::isfinite(voltmeter) && std::isfinite(external), "reported values not finite");
        Check(NullableSingle(voltmeter) == gBox->Voltmeter()->Voltage(),
              "reported voltmeter reading differs");
    });
    QObject::connect(box, &Wrenbox::DeviceDataAvailable, box,
                     [](Wrenbox* sender, const QString& part, const QString& uid, const QString& firmware,
                        const QString& serial, const QString& manufacturerSerial) {
                         Check(part == sender->PartNumber() && uid == sender->UID() &&
                                   firmware == sender->FirmwareVersion() &&
                                   serial == sender->SerialNumber() &&
                                   manufacturerSerial == sender->ManufacturerSerialNumber(),
                               "device event differs from the getters");
                     });
    QObject::connect(box, &Wrenbox::RegulationModeReported, box, [](Wrenbox*, Wrenbox::RegulationMode mode) {
        Check(mode == Wrenbox::RegulationMode::None || mode == Wrenbox::RegulationMode::ConstantCurrent ||
                  mode == Wrenbox::RegulationMode::ConstantVoltage,
              "unknown regulation mode", QString::number(int(mode)));
    });
}

// Waits up to the given time for bytes on the engine's side of the terminal, then lets the event
// loop deliver them, as in the program. (QSerialPort::waitForReadyRead would report a timeout
// error to the engine, which the program never sees.)
void WaitForInput(int milliseconds) {
    pollfd input{int(gBox->handle()), POLLIN, 0};
    (void)::poll(&input, 1, milliseconds);
    QCoreApplication::processEvents();
}

// What the engine writes (its commands) is read and dropped, so the line never fills up.
void DrainCommands() {
    char buffer[4096];
    while (::read(gMaster, buffer, sizeof buffer) > 0) {
    }
}

void Send(const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(gMaster, bytes, size);
        if (written > 0) {
            bytes += written;
            size -= size_t(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            FuzzSupport::Fail("the pseudo-terminal refused bytes",
                              QString::fromLocal8Bit(std::strerror(errno)));
        // The terminal's input queue is full: let the engine read some.
        DrainCommands();
        WaitForInput(10);
    }
}

quint32 NextRandom(quint32& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(true);
    gMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (gMaster < 0 || ::grantpt(gMaster) != 0 || ::unlockpt(gMaster) != 0)
        FuzzSupport::Fail("no pseudo-terminal");
    ::fcntl(gMaster, F_SETFD, FD_CLOEXEC);
    gBox = new Wrenbox();
    gBox->setPortName(QString::fromLocal8Bit(::ptsname(gMaster)));
    if (!gBox->Open())
        FuzzSupport::Fail("the engine cannot open the pseudo-terminal", gBox->portName());
    ConnectChecks(gBox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 20000)
        return 0;
    ++gInputs;
    // Every input starts from the same state: no remembered record, no hold-off, empty models.
    gBox->ForgetPreviousResponses();
    gBox->CounterTimer()->ResetGoodFrequencyCount();
    gBox->Voltmeter()->ResetAllValues();
    gBox->CounterTimer()->ResetAllValues();
    gBox->PowerSupply()->ResetAllValues();
    if (data[0] & 0x40)
        gBox->PowerSupply()->On(5.0f);
    if (data[0] & 0x80)
        gBox->Voltmeter()->SetOffsetVoltage(3e38f);

    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    size_t left = size - 1;
    quint32 random = 0x9E3779B9u ^ (quint32(data[0] & 0x3F) * 2654435761u);
    // Piece sizes from 1 byte up to a little over the engine's longest line.
    const quint32 largest = 1u << (NextRandom(random) % 14);
    while (left > 0) {
        const size_t piece = std::min<size_t>(left, 1 + NextRandom(random) % largest);
        Send(bytes, piece);
        bytes += piece;
        left -= piece;
        DrainCommands();
        // Usually lets the engine see this piece on its own before the next arrives.
        WaitForInput(1);
    }

    gMarker = QStringLiteral("#end of input %1").arg(gInputs);
    gMarkerSeen = false;
    const QByteArray end = "\r\n" + gMarker.toLatin1() + "\r\n";
    Send(end.constData(), size_t(end.size()));
    QElapsedTimer waited;
    waited.start();
    while (!gMarkerSeen) {
        DrainCommands();
        WaitForInput(20);
        if (waited.elapsed() > 5000)
            FuzzSupport::Fail("a complete line was never delivered", gMarker);
    }
    Check(gBox->bytesAvailable() == 0, "bytes left over after the last line end");
    DrainCommands();
    // Ramp steps and the watchdog are timers; give them their turn.
    QCoreApplication::processEvents();
    return 0;
}
