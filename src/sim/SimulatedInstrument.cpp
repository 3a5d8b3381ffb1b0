#include "sim/SimulatedInstrument.h"

#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/timerfd.h>
#endif

namespace {

// Longest command the instrument buffers; anything longer without a CR is line noise.
constexpr int kMaxCommandLength = 256;

qint64 NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

SimulatedInstrument::SimulatedInstrument(const SimulatorOptions& options, QObject* parent)
    : QObject(parent), mOptions(options), mDevice(options), mRandom(QRandomGenerator::global()->generate()),
      mStartNs(NowNs()), mSilent(options.SilentAfter == 0) {}

SimulatedInstrument::~SimulatedInstrument() {
    mReleasePty();
}

bool SimulatedInstrument::Open() {
    if (mMaster >= 0)
        return true;
    if (mHungUp) {
        mErrorString = QStringLiteral("the simulated instrument has been unplugged");
        return false;
    }
    int flags = O_RDWR | O_NOCTTY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    mMaster = posix_openpt(flags);
    if (mMaster < 0) {
        mErrorString = SystemError("posix_openpt");
        return false;
    }
    char name[128] = {};
    bool named = false;
#if defined(__linux__)
    named = ptsname_r(mMaster, name, sizeof name) == 0;
#else
    if (const char* n = ptsname(mMaster)) {
        std::strncpy(name, n, sizeof name - 1);
        named = true;
    }
#endif
    if (grantpt(mMaster) != 0 || unlockpt(mMaster) != 0 || !named) {
        mErrorString = SystemError("pseudo-terminal set-up");
        mReleasePty();
        return false;
    }
    fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    mSlavePath = QString::fromLocal8Bit(name);

    mSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (mSlave < 0) {
        mErrorString = SystemError("open of the slave side");
        mReleasePty();
        return false;
    }
    fcntl(mSlave, F_SETFD, FD_CLOEXEC);
    // Raw from the start: no echo, no CR to LF translation, no LF to CR LF on output.
    termios tio{};
    if (tcgetattr(mSlave, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        tcsetattr(mSlave, TCSANOW, &tio);
    }

    if (!mOptions.RecordFile.isEmpty()) {
        mRecordFile.setFileName(mOptions.RecordFile);
        if (!mRecordFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            mErrorString =
                QStringLiteral("cannot write %1: %2").arg(mOptions.RecordFile, mRecordFile.errorString());
            mReleasePty();
            return false;
        }
    }

#if defined(__linux__)
    // Paced replies need sub-millisecond deadlines, finer than QTimer offers.
    mTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
    if (mTimerFd >= 0) {
        mTimerNotifier = new QSocketNotifier(mTimerFd, QSocketNotifier::Read, this);
        connect(mTimerNotifier, &QSocketNotifier::activated, this, &SimulatedInstrument::mWakeup);
    } else {
        mFallbackTimer = new QTimer(this);
        mFallbackTimer->setSingleShot(true);
        mFallbackTimer->setTimerType(Qt::PreciseTimer);
        connect(mFallbackTimer, &QTimer::timeout, this, &SimulatedInstrument::mWakeup);
    }
    if (!mOptions.LinkPath.isEmpty() && !mMakeLink()) {
        mReleasePty();
        return false;
    }
    mReadNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Read, this);
    connect(mReadNotifier, &QSocketNotifier::activated, this, &SimulatedInstrument::mReadCommands);
    mWriteNotifier = new QSocketNotifier(mMaster, QSocketNotifier::Write, this);
    mWriteNotifier->setEnabled(false);
    connect(mWriteNotifier, &QSocketNotifier::activated, this, &SimulatedInstrument::mWritePending);
    return true;
}

QStringList SimulatedInstrument::ReceivedCommands() const {
    QMutexLocker lock(&mReceivedMutex);
    return mReceived;
}

void SimulatedInstrument::ClearReceivedCommands() {
    QMutexLocker lock(&mReceivedMutex);
    mReceived.clear();
}

void SimulatedInstrument::SetVoltmeter(double volts) {
    mDevice.Physics().SetVoltmeter(volts);
}

void SimulatedInstrument::SetFrequency(double hertz) {
    mDevice.Physics().SetFrequency(hertz, Seconds());
}

void SimulatedInstrument::SetDuty(double percent) {
    mDevice.Physics().SetDuty(percent, Seconds());
}

void SimulatedInstrument::SetAmplitude(double volts) {
    mDevice.Physics().SetAmplitude(volts, Seconds());
}

void SimulatedInstrument::SetLoad(double ohms) {
    mDevice.Physics().SetLoad(ohms);
}

void SimulatedInstrument::SetExternal(double volts) {
    mDevice.Physics().SetExternal(volts);
}

void SimulatedInstrument::SetSilent(bool silent) {
    mSilent = silent;
}

void SimulatedInstrument::Hangup() {
    if (mHungUp)
        return;
    mHungUp = true;
    mReleasePty();
    emit HungUp();
}

bool SimulatedInstrument::ApplyControlLine(const QString& line, QString* error) {
    const QStringList words = line.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString keyword = words.at(0).toLower();
    const auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Only what the help lists is taken.
    QStringList known;
    for (const SimulatorOptions::ControlLine& control : SimulatorOptions::ControlLines())
        known.append(QString::fromLatin1(control.Keyword));
    if (!known.contains(keyword))
        return fail(QStringLiteral("unknown control line \"%1\"; use %2")
                        .arg(line.trimmed(), known.join(QStringLiteral(", "))));
    if (keyword == "hangup") {
        if (words.size() != 1)
            return fail(QStringLiteral("hangup takes no value"));
        Hangup();
        return true;
    }
    if (keyword == "silent") {
        const QString state = words.size() == 2 ? words.at(1).toLower() : QString();
        if (state != "on" && state != "off")
            return fail(QStringLiteral("use: silent on|off"));
        SetSilent(state == "on");
        return true;
    }
    if (keyword == "stall") {
        bool ok = false;
        const int ms = words.size() == 2 ? words.at(1).toInt(&ok) : 0;
        if (!ok || ms < 1 || ms > 600000)
            return fail(QStringLiteral("use: stall MS (1 to 600000)"));
        // Commands heard during the stall are recorded but never answered, as by a stuck firmware.
        SetSilent(true);
        QTimer::singleShot(ms, this, [this] { SetSilent(false); });
        return true;
    }

    struct Numeric {
        const char* Keyword;
        QString (*Check)(double);
        void (SimulatedInstrument::*Apply)(double);
    };
    static const Numeric kNumeric[] = {
        {"voltmeter", &SimulatorOptions::CheckVoltmeter, &SimulatedInstrument::SetVoltmeter},
        {"frequency", &SimulatorOptions::CheckFrequency, &SimulatedInstrument::SetFrequency},
        {"duty", &SimulatorOptions::CheckDuty, &SimulatedInstrument::SetDuty},
        {"amplitude", &SimulatorOptions::CheckAmplitude, &SimulatedInstrument::SetAmplitude},
        {"load", &SimulatorOptions::CheckLoad, &SimulatedInstrument::SetLoad},
        {"external", &SimulatorOptions::CheckExternal, &SimulatedInstrument::SetExternal},
    };
    for (const Numeric& n : kNumeric) {
        if (keyword != QLatin1String(n.Keyword))
            continue;
        bool ok = false;
        const double value = words.size() == 2 ? words.at(1).toDouble(&ok) : 0.0;
        if (!ok || !std::isfinite(value))
            return fail(QStringLiteral("use: %1 NUMBER").arg(keyword));
        const QString problem = n.Check(value);
        if (!problem.isEmpty())
            return fail(problem);
        (this->*n.Apply)(value);
        return true;
    }
    return fail(QStringLiteral("control line \"%1\" is listed but not understood").arg(line.trimmed()));
}

double SimulatedInstrument::Seconds() const {
    return mSecondsAt(NowNs());
}

double SimulatedInstrument::mSecondsAt(qint64 ns) const {
    return double(ns - mStartNs) / 1e9;
}

void SimulatedInstrument::mReadCommands() {
    char buffer[512];
    for (;;) {
        if (mMaster < 0)
            return;
        const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // EIO means no slave is open; with our own slave held that only follows a hang-up,
            // but never spin on it.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                mReadNotifier->setEnabled(false);
            return;
        }
        const qint64 now = NowNs();
        for (ssize_t i = 0; i < n && !mHungUp; ++i) {
            const char c = buffer[i];
            if (c == '\n')
                continue; // a terminal may send CR LF for Enter
            if (c != '\r') {
                mInput.append(c);
                if (mInput.size() > kMaxCommandLength) {
                    const QByteArray junk = mInput;
                    mInput.clear();
                    mHandleCommand(junk, now);
                }
                continue;
            }
            const QByteArray command = mInput;
            mInput.clear();
            // An empty command (a lone CR) is not answered: the host wrote nothing it waits for.
            if (!command.isEmpty())
                mHandleCommand(command, now);
        }
        if (mHungUp)
            return;
    }
}

void SimulatedInstrument::mHandleCommand(const QByteArray& command, qint64 receivedNs) {
    ++mCommandCount;
    mRecord(command);
    emit CommandReceived(QString::fromLatin1(command));
    if (mHangupTimer)
        return; // being unplugged: nothing more is answered

    // On the wire the command's last byte arrives only after its own transmission time.
    const double byteNs = mOptions.PaceBaud > 0 ? 10e9 / mOptions.PaceBaud : 0.0;
    const qint64 arrival =
        std::max(receivedNs, mInboundFreeNs) + qint64(std::llround(byteNs * (command.size() + 1)));
    mInboundFreeNs = arrival;

    if (mOptions.SilentAfter >= 0 && mCommandCount == mOptions.SilentAfter + 1)
        mSilent = true;
    QByteArray reply;
    if (!mSilent && command.size() <= kMaxCommandLength)
        reply = mDevice.Answer(command, mSecondsAt(arrival));
    else if (!mSilent)
        reply = SimulatedDevice::kError;
    if (!reply.isNull()) {
        ++mReplyCount;
        if (mOptions.GarbageEvery > 0 && mReplyCount % mOptions.GarbageEvery == 0)
            reply = mGarbage(reply);
        mSchedule(reply + "\r\n", arrival);
    }
    if (mOptions.HangupAfter > 0 && mCommandCount == mOptions.HangupAfter) {
        Chunk hangup;
        hangup.DueNs = std::max(arrival, mOutboundFreeNs);
        hangup.Hangup = true;
        mPending.push_back(hangup);
        mOutboundFreeNs = hangup.DueNs;
    }
    mDeliverDue();
}

QByteArray SimulatedInstrument::mGarbage(const QByteArray& reply) {
    // The kinds of damage a host must survive, in turn: a cut-off record, line noise, a record
    // whose numbers are unreadable, a record of an unknown kind.
    switch (mGarbageCount++ % 4) {
    case 0:
        return reply.left(std::max<qsizetype>(1, reply.size() / 2));
    case 1:
        return QByteArray("\x15\xfe#~\x80?\x7f", 7);
    case 2: {
        QByteArray damaged = reply;
        for (char& c : damaged) {
            if (c >= '0' && c <= '9')
                c = '?';
        }
        return damaged == reply ? "?" + reply : damaged;
    }
    default:
        return "*Q,0,0,0";
    }
}

void SimulatedInstrument::mSchedule(const QByteArray& line, qint64 arrivalNs) {
    const double byteNs = mOptions.PaceBaud > 0 ? 10e9 / mOptions.PaceBaud : 0.0;
    const qint64 start = std::max(arrivalNs + qint64(mOptions.ReplyDelayMs) * 1000000, mOutboundFreeNs);
    if (!mOptions.SplitReplies) {
        mPending.push_back({start + qint64(std::llround(byteNs * line.size())), line, false});
        mOutboundFreeNs = mPending.back().DueNs;
        return;
    }
    qint64 due = start;
    for (qsizetype pos = 0; pos < line.size();) {
        const qsizetype size = std::min<qsizetype>(line.size() - pos, 1 + mRandom.bounded(5));
        if (byteNs > 0.0)
            due += qint64(std::llround(byteNs * size));
        else if (pos > 0)
            due += 200000 + mRandom.bounded(1800000); // 0.2 to 2 ms between pieces
        mPending.push_back({due, line.mid(pos, size), false});
        pos += size;
    }
    mOutboundFreeNs = due;
}

void SimulatedInstrument::mDeliverDue() {
    // Deadlines within this margin are taken as met rather than waiting for another wake-up.
    constexpr qint64 kSlackNs = 20000;
    const qint64 now = NowNs();
    while (!mPending.empty() && mPending.front().DueNs <= now + kSlackNs) {
        Chunk chunk = std::move(mPending.front());
        mPending.pop_front();
        if (chunk.Hangup) {
            mWritePending();
            mStartHangup();
            return;
        }
        mWriteBuffer += chunk.Bytes;
    }
    mWritePending();
    mArmWakeup();
}

void SimulatedInstrument::mStartHangup() {
    // Closing the master discards what the host has not read yet, so the last reply is given
    // time to be read (bounded, for a host that has stopped reading).
    mPending.clear();
    mHangupStartNs = NowNs();
    mHangupTimer = new QTimer(this);
    mHangupTimer->setInterval(5);
    connect(mHangupTimer, &QTimer::timeout, this, &SimulatedInstrument::mTryHangup);
    mHangupTimer->start();
}

void SimulatedInstrument::mTryHangup() {
    int unread = 0;
    const qint64 waited = NowNs() - mHangupStartNs;
    if (mSlave >= 0 && ioctl(mSlave, TIOCINQ, &unread) != 0)
        unread = 0;
    if ((waited >= 20000000 && unread == 0 && mWriteBuffer.isEmpty()) || waited >= 2000000000LL)
        Hangup();
}

void SimulatedInstrument::mArmWakeup() {
    if (mHungUp)
        return;
#if defined(__linux__)
    if (mTimerFd >= 0) {
        itimerspec deadline{};
        if (!mPending.empty()) {
            const qint64 due = std::max<qint64>(mPending.front().DueNs, 1);
            deadline.it_value.tv_sec = due / 1000000000;
            deadline.it_value.tv_nsec = due % 1000000000;
        }
        timerfd_settime(mTimerFd, TFD_TIMER_ABSTIME, &deadline, nullptr);
        return;
    }
#endif
    if (!mFallbackTimer)
        return;
    if (mPending.empty()) {
        mFallbackTimer->stop();
        return;
    }
    const qint64 waitNs = std::max<qint64>(0, mPending.front().DueNs - NowNs());
    mFallbackTimer->start(int((waitNs + 999999) / 1000000));
}

void SimulatedInstrument::mWakeup() {
    if (mTimerFd >= 0) {
        quint64 expirations = 0;
        [[maybe_unused]] const ssize_t n = ::read(mTimerFd, &expirations, sizeof expirations);
    }
    mDeliverDue();
}

void SimulatedInstrument::mWritePending() {
    while (!mWriteBuffer.isEmpty() && mMaster >= 0) {
        const ssize_t n = ::write(mMaster, mWriteBuffer.constData(), size_t(mWriteBuffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                mWriteBuffer.clear(); // nobody can receive it
            break;
        }
        mWriteBuffer.remove(0, n);
    }
    if (mWriteNotifier)
        mWriteNotifier->setEnabled(!mWriteBuffer.isEmpty());
}

void SimulatedInstrument::mRecord(const QByteArray& command) {
    {
        QMutexLocker lock(&mReceivedMutex);
        mReceived.append(QString::fromLatin1(command));
    }
    if (mRecordFile.isOpen()) {
        mRecordFile.write(command + '\n');
        mRecordFile.flush();
    }
}

bool SimulatedInstrument::mMakeLink() {
    const QByteArray link = QFile::encodeName(mOptions.LinkPath);
    struct stat existing {};
    // A link left by a simulator that was killed is replaced; anything else is not ours to remove.
    if (::lstat(link.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        mErrorString = QStringLiteral("%1 exists and is not a symbolic link").arg(mOptions.LinkPath);
        return false;
    }
    // Made beside the final name and renamed over it, so the path never names a missing device.
    const QByteArray temporary = link + ".new-" + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(mSlavePath).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0) {
        mErrorString = SystemError("link to the port");
        ::unlink(temporary.constData());
        return false;
    }
    mLinkMade = true;
    return true;
}

void SimulatedInstrument::mRemoveLink() {
    if (!mLinkMade)
        return;
    mLinkMade = false;
    // Another simulator may have taken the path over since; its link stays.
    const QByteArray link = QFile::encodeName(mOptions.LinkPath);
    char target[4096] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QFile::decodeName(QByteArray(target, int(n))) == mSlavePath)
        ::unlink(link.constData());
}

void SimulatedInstrument::mReleasePty() {
    // The link goes first: whoever watches it learns of the unplugging no later than the port's end.
    mRemoveLink();
    // Notifiers may be mid-activation when a reply ends in a hang-up, so they go later.
    for (QSocketNotifier* notifier : {mReadNotifier, mWriteNotifier, mTimerNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    mReadNotifier = mWriteNotifier = mTimerNotifier = nullptr;
    if (mFallbackTimer)
        mFallbackTimer->stop();
    if (mHangupTimer) {
        mHangupTimer->stop();
        mHangupTimer->deleteLater();
        mHangupTimer = nullptr;
    }
    for (int* fd : {&mMaster, &mSlave, &mTimerFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    mPending.clear();
    mWriteBuffer.clear();
    mInput.clear();
    mRecordFile.close();
}
