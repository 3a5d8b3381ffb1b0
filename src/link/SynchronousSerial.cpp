#include "link/SynchronousSerial.h"

#include "support/LastResortPorts.h"
#include "support/Logging.h"

#include <cerrno>
#include <unistd.h>

namespace {

const QByteArray kLineEnd("\r\n");

QString TrueFalse(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

SynchronousSerial::SynchronousSerial(QObject* parent) : QSerialPort(parent) {
    // Single-shot: silence is reported once per write, not every second while it lasts.
    mUnresponsiveTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the instrument is granted its full second.
    mUnresponsiveTimer.setTimerType(Qt::PreciseTimer);
    mUnresponsiveTimer.setInterval(kUnresponsiveMilliseconds);
    connect(&mUnresponsiveTimer, &QTimer::timeout, this, &SynchronousSerial::TimerAction_Unresponsive);

    mCloseTimer.setSingleShot(true);
    mCloseTimer.setTimerType(Qt::PreciseTimer);
    mCloseTimer.setInterval(kCloseRetryMilliseconds);
    connect(&mCloseTimer, &QTimer::timeout, this, &SynchronousSerial::mClose);

    connect(this, &QSerialPort::readyRead, this, &SynchronousSerial::Event_DataAvailable);
    connect(this, &QSerialPort::errorOccurred, this, &SynchronousSerial::Event_Error);
}

SynchronousSerial::~SynchronousSerial() {
    // Closing now, with the handlers disconnected, keeps the base class's own close (which runs after
    // this part of the object is gone) from reporting into it.
    disconnect(this, &QSerialPort::readyRead, this, nullptr);
    disconnect(this, &QSerialPort::errorOccurred, this, nullptr);
    mReleasePort();
}

bool SynchronousSerial::Open() {
    mCloseTimer.stop();
    mUnresponsiveTimer.stop();
    if (QSerialPort::isOpen()) {
        // A close still waiting for its queue, or a second Open: the old exchange is abandoned so that
        // the new connection does not inherit a command in flight.
        Logging::Log(QStringLiteral("Close Serial Port"));
        mReleasePort();
    }
    mCommandQueue.RemoveAll();
    mIsOpen = false;
    mIsWaitingForResponse = false;
    mIsUnresponsive = false;
    mIsDeviceLost = false;
    mIsClosing = false;
    mCommandInFlight.clear();
    // A new connection's exchanges are all in the log until they start to repeat.
    mLoggedAt.clear();
    mInFlightLogged = true;

    const bool opened = QSerialPort::open(QIODevice::ReadWrite);
    if (opened && mControlLinesSet) {
        setDataTerminalReady(mDataTerminalReady);
        setRequestToSend(mRequestToSend);
    }
    if (opened) {
        mLastResortDescriptor = int(handle());
        if (!LastResortPorts::Add(mLastResortDescriptor))
            Logging::Log(QStringLiteral("Too Many Open Ports For The Last-Resort Switch-Off"));
    }
    Logging::Log(QStringLiteral("Serial Port Open = ") + TrueFalse(opened));
    mIsOpen = opened;
    return opened;
}

void SynchronousSerial::Close() {
    if (mIsOpen)
        mIsClosing = true;
    mCloseTimer.start();
}

void SynchronousSerial::Abandon() {
    mCloseTimer.stop();
    mUnresponsiveTimer.stop();
    mCommandQueue.RemoveAll();
    if (mIsOpen)
        Logging::Log(QStringLiteral("Close Serial Port"));
    mReleasePort();
    mIsOpen = false;
    mIsClosing = false;
    mIsWaitingForResponse = false;
    mReportReleased();
}

bool SynchronousSerial::WriteUnqueued(const QString& command) {
    if (!mIsOpen || mIsDeviceLost || !QSerialPort::isOpen())
        return false;
    Logging::Log(QStringLiteral("Send Unqueued: ") + command);
    const bool written = mWriteAll((command + QLatin1Char('\r')).toUtf8());
    if (!written)
        Logging::Log(QStringLiteral("Unqueued Write Failed: ") + errorString());
    return written;
}

bool SynchronousSerial::mWriteAll(const QByteArray& bytes) {
    // A command is a few bytes that the terminal takes at once. Written straight to the descriptor
    // it needs no write notifier, which would wake the event loop to be armed and again to be
    // disarmed, several times a second. Whatever is not taken at once, and every failure, goes the
    // port's own way, which buffers the rest and reports errors.
    qsizetype done = 0;
    const int fd = handle();
    if (fd >= 0 && bytesToWrite() == 0) {
        ssize_t n;
        do {
            n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        } while (n < 0 && errno == EINTR);
        if (n == bytes.size())
            return true;
        if (n > 0)
            done = n;
    }
    // The port buffers what the device cannot take yet, so anything short of the whole command
    // means the port itself has failed.
    const qsizetype rest = bytes.size() - done;
    const qint64 written = write(bytes.constData() + done, rest);
    if (written != rest)
        return false;
    flush();
    return true;
}

void SynchronousSerial::Write(const QString& command, const QString& value, bool first) {
    if (!mIsOpen) {
        Logging::Log(QStringLiteral("Serial Is Not Open, Skip Command: ") + command + value);
        return;
    }
    if (mIsClosing) {
        Logging::Log(QStringLiteral("Serial Is Closing, Skip Command: ") + command + value);
        return;
    }
    if (first) {
        mCommandQueue.AddItemFirst(command, value);
    } else {
        mCommandQueue.AddItem(command, value);
    }
    if (mIsWaitingForResponse || mIsDeviceLost) {
        const QString line = QStringLiteral("Queue: ") + command + value;
        if (LogsExchange(command + value, line))
            Logging::Log(line);
        return;
    }
    SendNextCommand();
}

void SynchronousSerial::RemoveAllCommands() {
    mCommandQueue.RemoveAll();
}

void SynchronousSerial::SetControlLines(bool dataTerminalReady, bool requestToSend) {
    mControlLinesSet = true;
    mDataTerminalReady = dataTerminalReady;
    mRequestToSend = requestToSend;
    if (QSerialPort::isOpen()) {
        setDataTerminalReady(dataTerminalReady);
        setRequestToSend(requestToSend);
    }
}

void SynchronousSerial::SendNextCommand() {
    if (mCommandQueue.IsEmpty() || mIsDeviceLost) {
        return;
    }
    if (mIsWaitingForResponse) {
        Logging::Log(QStringLiteral("Waiting For A Response"));
        return;
    }
    const QString item = mCommandQueue.GetNextItem();
    mIsWaitingForResponse = true;
    mCommandInFlight = item;
    const QString line = QStringLiteral("Send: ") + item;
    mInFlightLogged = LogsExchange(item, line);
    if (mInFlightLogged)
        Logging::Log(line);
    if (!mWriteAll((item + QLatin1Char('\r')).toUtf8())) {
        Logging::Log(QStringLiteral("Write Failed: ") + errorString());
        // Nothing more is written from here; the owner hears of it once the caller that queued
        // this command has returned.
        mIsDeviceLost = true;
        QTimer::singleShot(0, this, [this] {
            if (mIsDeviceLost && mIsOpen)
                mDeviceLost();
        });
        return;
    }
    mUnresponsiveTimer.start();
}

void SynchronousSerial::mClose() {
    if (mIsUnresponsive) {
        mCommandQueue.RemoveAll();
    } else if (!mCommandQueue.IsEmpty() || mIsWaitingForResponse) {
        Logging::Log(QStringLiteral("Waiting For Queue To Clear"));
        mCloseTimer.start();
        return;
    }
    Logging::Log(QStringLiteral("Close Serial Port"));
    mUnresponsiveTimer.stop();
    mReleasePort();
    mIsOpen = false;
    mIsClosing = false;
    mReportReleased();
}

void SynchronousSerial::TimerAction_Unresponsive() {
    if (!mIsUnresponsive) {
        mIsUnresponsive = true;
        emit UnresponsiveStatusChanged(this, true);
    }
}

void SynchronousSerial::Event_DataAvailable() {
    while (!mIsDeviceLost && QSerialPort::isOpen()) {
        const QByteArray buffered = peek(bytesAvailable());
        const qsizetype end = buffered.indexOf(kLineEnd);
        if (end < 0) {
            if (buffered.size() > kMaximumLineBytes) {
                // Keep a trailing CR: its LF may be the next byte to arrive.
                const qsizetype dropped = buffered.endsWith('\r') ? buffered.size() - 1 : buffered.size();
                skip(dropped);
                Logging::Log(QStringLiteral("Discarded %1 Bytes Without A Line End").arg(dropped));
                return;
            }
            if (mCommandInFlight.isEmpty() ? mAnsweredLogged : mInFlightLogged)
                Logging::Log(QStringLiteral("Bytes: ") + QString::number(buffered.size()) +
                             QStringLiteral(" Buffer: ") + QString::fromUtf8(buffered));
            return;
        }

        const QString line = QString::fromUtf8(read(end));
        skip(kLineEnd.size());
        mUnresponsiveTimer.stop();
        mIsWaitingForResponse = false;
        mAnsweredCommand = mCommandInFlight;
        mAnsweredLogged = mCommandInFlight.isEmpty() || mInFlightLogged;
        mCommandInFlight.clear();
        mInFlightLogged = true;
        if (mIsUnresponsive) {
            mIsUnresponsive = false;
            emit UnresponsiveStatusChanged(this, false);
        }
        if (mAnsweredLogged)
            Logging::Log(QStringLiteral("Response: ") + line);
        // The next command goes out before the owner interprets this line, keeping the line busy.
        SendNextCommand();
        emit ResponseAvailable(this, line);
    }
}

void SynchronousSerial::SetSwitchCommands(const QString& onCommand, const QString& offCommand) {
    mCommandQueue.SetSwitchKeys(onCommand, offCommand);
}

bool SynchronousSerial::LogsExchange(const QString& command, const QString& line) {
    if (!mPollCommands.contains(command))
        return true;
    if (!mLogClock.isValid())
        mLogClock.start();
    const qint64 now = mLogClock.elapsed();
    const auto last = mLoggedAt.constFind(line);
    if (last != mLoggedAt.constEnd() && now - *last < kRepeatedExchangeLogMilliseconds)
        return false;
    // Commands whose values keep changing (a formula's settings) must not make this grow for ever.
    if (mLoggedAt.size() >= 256)
        mLoggedAt.removeIf([now](QHash<QString, qint64>::iterator entry) {
            return now - entry.value() >= kRepeatedExchangeLogMilliseconds;
        });
    mLoggedAt.insert(line, now);
    return true;
}

void SynchronousSerial::Event_Error(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || mIsDeviceLost) {
        return;
    }
    if (mIsOpen && (error == QSerialPort::ResourceError || error == QSerialPort::ReadError)) {
        mDeviceLost();
        return;
    }
    mIsWaitingForResponse = false;
}

void SynchronousSerial::mDeviceLost() {
    // A hung-up terminal keeps reporting the same read error on every pass of the event loop, so
    // the descriptor is released as soon as the port has finished reporting. Closing the engine
    // (and telling the user) stays with the owner, which learns of it as loss of contact.
    mIsDeviceLost = true;
    mUnresponsiveTimer.stop();
    Logging::Log(QStringLiteral("Serial Device Lost: ") + errorString());
    QTimer::singleShot(0, this, [this] {
        if (mIsDeviceLost) {
            mReleasePort();
        }
    });
    if (!mIsUnresponsive) {
        mIsUnresponsive = true;
        emit UnresponsiveStatusChanged(this, true);
    }
}

void SynchronousSerial::mReleasePort() {
    if (QSerialPort::isOpen()) {
        LastResortPorts::Remove(mLastResortDescriptor);
        mLastResortDescriptor = -1;
        QSerialPort::close();
        mReleased = true;
    }
}

void SynchronousSerial::mReportReleased() {
    if (!mReleased)
        return;
    mReleased = false;
    emit PortReleased(this);
}
