#include "support/Logging.h"

#include "support/LogMessage.h"
#include "support/NumberPattern.h"
#include "support/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <unistd.h>

#if defined(__GLIBC__) || defined(Q_OS_MACOS)
#include <execinfo.h>
#define WRENBOX_HAVE_BACKTRACE 1
#endif

namespace {

// The zone's offset and abbreviation between two of its transitions. Looking them up costs far
// more than writing a line, so the stretch that holds the current instant is kept.
struct ZonePeriod {
    bool mValid = false;
    qint64 mFrom = 0;  // milliseconds since the epoch, inclusive
    qint64 mUntil = 0; // exclusive
    QTimeZone mZone;
    int mOffsetFromUtc = 0;
    QString mAbbreviation;
};

// The day-file name of one UTC day; empty (from after until) until the first line.
struct DayName {
    qint64 mFrom = 1;
    qint64 mUntil = 0;
    QString mName;
};

struct LoggingState {
    QMutex mLock;
    QString mFolder;
    // Sorted by day-file name, which is chronological.
    QMap<QString, QList<LogMessage>> mPendingMessages;
    Logging::Clock mClock;
    QTimeZone mZone; // set by SetTimeZone; invalid: the computer's zone

    QTimeZone mSystemZone;
    QByteArray mSystemZoneId;
    bool mSystemZoneKnown = false;
    qint64 mSystemZoneCheckedAt = 0;
    ZonePeriod mPeriod;
    DayName mDay;
};

LoggingState& mState() {
    static LoggingState state;
    return state;
}

// Read before the lock is taken: the preference store may itself log (a damaged file), and
// Logging must never hold its lock while calling out.
bool mLoggingEnabled() {
    try {
        return Preferences::EnableLogging();
    } catch (...) {
        return true;
    }
}

constexpr qint64 kMSecsPerDay = 86400000;
constexpr qint64 kForever = std::numeric_limits<qint64>::max();
// How long a look at the computer's zone is trusted: a change of zone shows in the lines within
// this time, without asking the system for every line.
constexpr qint64 kSystemZoneCheckMSecs = 1000;

qint64 mFloorDiv(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

struct Instant {
    qint64 mMSecsSinceEpoch = 0;
    qint32 mNanosecond = 0; // within the second
};

Instant mNow(const LoggingState& state) {
    const auto point = state.mClock ? state.mClock() : std::chrono::system_clock::now();
    const qint64 nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
    Instant now;
    now.mMSecsSinceEpoch = mFloorDiv(nanoseconds, 1000000);
    now.mNanosecond = qint32(nanoseconds - mFloorDiv(nanoseconds, 1000000000) * 1000000000);
    return now;
}

// "YYYY-MM-DD.log" of the UTC day that holds the instant.
QString mDayFileName(qint64 msecsSinceEpoch) {
    using namespace std::chrono;
    const year_month_day date{sys_days{days{mFloorDiv(msecsSinceEpoch, kMSecsPerDay)}}};
    const int year = int(date.year());
    if (year < 1 || year > 9999)
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, QTimeZone::utc())
                   .date()
                   .toString(QStringLiteral("yyyy-MM-dd")) +
               QStringLiteral(".log");
    char name[14];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u", year, unsigned(date.month()), unsigned(date.day()));
    return QString::fromLatin1(name) + QStringLiteral(".log");
}

const QString& mCurrentDayFileName(LoggingState& state, qint64 msecsSinceEpoch) {
    DayName& day = state.mDay;
    if (msecsSinceEpoch < day.mFrom || msecsSinceEpoch >= day.mUntil) {
        day.mFrom = mFloorDiv(msecsSinceEpoch, kMSecsPerDay) * kMSecsPerDay;
        day.mUntil = day.mFrom + kMSecsPerDay;
        day.mName = mDayFileName(msecsSinceEpoch);
    }
    return day.mName;
}

// The zone of the timestamps: the one a test set, or the computer's, looked at again once the last
// look is older than kSystemZoneCheckMSecs (or the clock went back).
const QTimeZone& mZone(LoggingState& state, qint64 msecsSinceEpoch) {
    if (state.mZone.isValid())
        return state.mZone;
    if (!state.mSystemZoneKnown || msecsSinceEpoch < state.mSystemZoneCheckedAt ||
        msecsSinceEpoch - state.mSystemZoneCheckedAt >= kSystemZoneCheckMSecs) {
        const QByteArray id = QTimeZone::systemTimeZoneId();
        if (!state.mSystemZoneKnown || id != state.mSystemZoneId) {
            state.mSystemZoneId = id;
            state.mSystemZone = QTimeZone::systemTimeZone();
            state.mPeriod.mValid = false;
        }
        state.mSystemZoneKnown = true;
        state.mSystemZoneCheckedAt = msecsSinceEpoch;
    }
    return state.mSystemZone;
}

LogMessage::Time mTimeOf(LoggingState& state, const Instant& instant) {
    const qint64 msecs = instant.mMSecsSinceEpoch;
    const QTimeZone& zone = mZone(state, msecs);
    ZonePeriod& period = state.mPeriod;
    if (!period.mValid || msecs < period.mFrom || msecs >= period.mUntil) {
        const QDateTime at = zone.isValid() ? QDateTime::fromMSecsSinceEpoch(msecs, zone)
                                            : QDateTime::fromMSecsSinceEpoch(msecs);
        period.mValid = true;
        period.mZone = zone;
        period.mOffsetFromUtc = at.offsetFromUtc();
        period.mAbbreviation = zone.isValid() ? zone.abbreviation(at) : QString();
        if (period.mAbbreviation.isEmpty())
            period.mAbbreviation = at.timeZoneAbbreviation();
        period.mFrom = msecs;
        period.mUntil = msecs + 1; // without a zone the C library decides, line by line
        if (zone.isValid()) {
            period.mUntil = kForever;
            if (zone.hasTransitions()) {
                const QTimeZone::OffsetData next = zone.nextTransition(at);
                if (next.atUtc.isValid())
                    period.mUntil = next.atUtc.toMSecsSinceEpoch();
            }
        }
    }
    LogMessage::Time time;
    time.mMSecsSinceEpoch = msecs;
    time.mNanosecond = instant.mNanosecond;
    time.mZone = period.mZone;
    time.mOffsetFromUtc = period.mOffsetFromUtc;
    time.mAbbreviation = period.mAbbreviation;
    return time;
}

// Closes the descriptor it holds when it goes out of scope.
struct FileDescriptor {
    int mFd = -1;
    ~FileDescriptor() {
        if (mFd >= 0)
            ::close(mFd);
    }
};

int mOpenForAppend(const QByteArray& path) {
    int fd;
    do {
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

[[noreturn]] void mFail(const char* what, const QByteArray& path, int error) {
    throw std::runtime_error(QStringLiteral("Cannot %1 the log file \"%2\": %3")
                                 .arg(QLatin1String(what), QFile::decodeName(path), qt_error_string(error))
                                 .toStdString());
}

void mWriteAll(int fd, const QByteArray& bytes, const QByteArray& path) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            mFail("write", path, written < 0 ? errno : ENOSPC);
        data += written;
        left -= written;
    }
}

// Writes every pending line; the caller holds the lock and has checked the preference. Each day
// file is opened, appended to and closed on every call, so a file deleted meanwhile comes back and
// every line is in its file when this returns.
void mFlush(LoggingState& state) {
    if (state.mFolder.isEmpty())
        return;
    for (auto it = state.mPendingMessages.begin(); it != state.mPendingMessages.end(); ++it) {
        const QByteArray path = QFile::encodeName(state.mFolder + QLatin1Char('/') + it.key());
        FileDescriptor file{mOpenForAppend(path)};
        if (file.mFd < 0 && errno == ENOENT) {
            // A log folder removed while the program runs is made again rather than losing every
            // line; the folder is only looked at when a file cannot be opened.
            if (!QDir().mkpath(state.mFolder))
                throw std::runtime_error(
                    QStringLiteral("Cannot create the log folder \"%1\"").arg(state.mFolder).toStdString());
            file.mFd = mOpenForAppend(path);
        }
        if (file.mFd < 0)
            mFail("open", path, errno);
        QList<LogMessage>& list = it.value();
        while (!list.isEmpty()) {
            mWriteAll(file.mFd, list.first().Utf8Line(), path);
            list.removeFirst();
        }
    }
}

bool mIsRaisingMachinery(const QString& frame) {
    if (frame.compare(QLatin1String("RuntimeRaiseException"), Qt::CaseInsensitive) == 0)
        return true;
    if (frame.startsWith(QLatin1String("Raise"), Qt::CaseInsensitive) &&
        frame.endsWith(QLatin1String("Exception"), Qt::CaseInsensitive))
        return true;
    // The C++ runtime's throw, when its frames carry names.
    return frame.startsWith(QLatin1String("__cxa_throw")) || frame.startsWith(QLatin1String("__cxa_rethrow"));
}

QString mDemangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
    return QString::fromUtf8(name);
}

struct StackFrame {
    QString mName;
    QString mModule; // file name of the binary holding the frame
};

// The calling thread's frames, innermost first, this function's own excluded.
[[gnu::noinline]] QList<StackFrame> mWalkStack() {
    QList<StackFrame> frames;
#ifdef WRENBOX_HAVE_BACKTRACE
    void* addresses[128];
    const int count = backtrace(addresses, int(std::size(addresses)));
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses, count), &std::free);
    if (!symbols)
        return frames;
    // The walk starts in backtrace itself or, under a sanitizer, in its interceptor: begin at the
    // frame that this function returns to.
    int first = 1;
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == __builtin_return_address(0)) {
            first = i;
            break;
        }
    }
    for (int i = first; i < count; ++i) {
        const QString entry = QString::fromUtf8(symbols.get()[i]);
        StackFrame frame;
        frame.mName = entry;
#ifdef Q_OS_MACOS
        // "3   binary   0x0000000100003f2c _ZN3Foo3barEv + 28"
        const QStringList parts = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 6) {
            frame.mModule = parts.at(1);
            frame.mName = mDemangle(parts.at(3).toUtf8().constData());
        }
#else
        // "/path/binary(_ZN3Foo3barEv+0x1c) [0x55d0c1d4a2f1]", the name may be missing
        const qsizetype open = entry.indexOf(QLatin1Char('('));
        if (open >= 0) {
            frame.mModule = QFileInfo(entry.left(open)).fileName();
            const qsizetype plus = entry.indexOf(QLatin1Char('+'), open + 1);
            if (plus > open + 1)
                frame.mName = mDemangle(entry.mid(open + 1, plus - open - 1).toUtf8().constData());
        }
#endif
        frames.append(frame);
    }
#endif
    return frames;
}

// The C++ runtime's libraries, whose frames sit between a throw and a terminate handler.
bool mIsRuntimeFrame(const StackFrame& frame) {
    static const char* const runtimeLibraries[] = {"libstdc++", "libc++abi", "libc++",
                                                   "libgcc_s",  "libasan",   "libubsan"};
    for (const char* library : runtimeLibraries) {
        if (frame.mModule.startsWith(QLatin1String(library)))
            return true;
    }
    return frame.mName.startsWith(QLatin1String("__cxa_")) ||
           frame.mName == QLatin1String("std::terminate()");
}

// In a terminate handler the stack has not been unwound: the handler's own frames come first,
// then the runtime's terminate and throw machinery, then the frame that threw. Only the latter
// and its callers tell where the error came from.
void mDropTerminateHandlerFrames(QList<StackFrame>& frames) {
    constexpr qsizetype kHandlerDepth = 8;
    for (qsizetype i = 0; i < frames.size() && i < kHandlerDepth; ++i) {
        if (!mIsRuntimeFrame(frames.at(i)))
            continue;
        qsizetype end = i;
        while (end < frames.size() && mIsRuntimeFrame(frames.at(end)))
            ++end;
        if (end - i >= 2 && end < frames.size()) {
            frames.remove(0, end);
            return;
        }
        i = end;
    }
}

} // namespace

void Logging::Log(const QString& message) {
    if (!mLoggingEnabled())
        return;
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    try {
        const Instant now = mNow(state);
        QList<LogMessage>& list = state.mPendingMessages[mCurrentDayFileName(state, now.mMSecsSinceEpoch)];
        if (!list.isEmpty() && list.last().Message().compare(message, Qt::CaseInsensitive) == 0) {
            ++list.last().Repeats;
        } else {
            const LogMessage::Time time = mTimeOf(state, now);
            if (!list.isEmpty() && list.last().Repeats > 0)
                list.append(LogMessage(RepeatSummary(list.last().Repeats), time));
            list.append(LogMessage(message, time));
        }
        mFlush(state);
    } catch (...) {
        // Losing a log line is acceptable; it stays pending for the next call.
    }
}

void Logging::Log(const std::exception& error, const QString& caughtIn, const QString& detail) {
    if (!mLoggingEnabled())
        return;
    const QString typeName = TypeName(error);
    if (typeName.isEmpty())
        return;
    QList<StackFrame> walk = mWalkStack();
    while (!walk.isEmpty() && walk.first().mName.startsWith(QLatin1String("Logging::")))
        walk.removeFirst();
    mDropTerminateHandlerFrames(walk);
    QStringList frames;
    for (const StackFrame& frame : std::as_const(walk))
        frames.append(frame.mName);
    Log(ErrorText(typeName, QString::fromUtf8(error.what()), frames, caughtIn, detail));
}

void Logging::Flush() {
    if (!mLoggingEnabled())
        return;
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    mFlush(state);
}

void Logging::Cleanup() {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    if (state.mFolder.isEmpty())
        throw std::runtime_error("No log folder has been set");

    const QDate today = QDateTime::fromMSecsSinceEpoch(mNow(state).mMSecsSinceEpoch, QTimeZone::utc()).date();
    const QDate cutoff = today.addDays(-30);
    static const QRegularExpression dayFile(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})\\.log$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QDir folder(state.mFolder);
    // Links are removed themselves, never their targets.
    const QFileInfoList items =
        folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& item : items) {
        const QRegularExpressionMatch match = dayFile.match(item.fileName());
        if (!match.hasMatch())
            continue;
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (!date.isValid())
            continue;
        if (date < cutoff)
            QFile::remove(item.filePath());
    }
}

void Logging::SetDestination(const QString& folder) {
    if (folder.isEmpty())
        throw std::invalid_argument("The log folder must not be empty");
    const QFileInfo info(folder);
    if ((info.exists() || info.isSymLink()) && !info.isDir() && !QFile::remove(folder))
        throw std::runtime_error(
            QStringLiteral("Cannot delete the file \"%1\" to make the log folder").arg(folder).toStdString());
    if (!QDir().mkpath(folder))
        throw std::runtime_error(
            QStringLiteral("Cannot create the log folder \"%1\"").arg(folder).toStdString());
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    state.mFolder = QFileInfo(folder).absoluteFilePath();
}

QString Logging::Destination() {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    return state.mFolder;
}

void Logging::SetClock(Clock clock) {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    state.mClock = std::move(clock);
}

void Logging::SetTimeZone(const QTimeZone& zone) {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    state.mZone = zone;
    state.mPeriod.mValid = false;
}

void Logging::Reset() {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    state.mFolder.clear();
    state.mPendingMessages.clear();
    state.mSystemZoneKnown = false;
    state.mPeriod.mValid = false;
}

qsizetype Logging::PendingCount() {
    LoggingState& state = mState();
    QMutexLocker locker(&state.mLock);
    qsizetype count = 0;
    for (const QList<LogMessage>& list : std::as_const(state.mPendingMessages))
        count += list.size();
    return count;
}

QString Logging::DayFileName(const QDateTime& instant) {
    return mDayFileName(instant.toMSecsSinceEpoch());
}

QString Logging::RepeatSummary(qint64 count) {
    return QStringLiteral("Previous message was repeated ") +
           NumberPattern::Format(double(count), "0,", QLocale()) + QStringLiteral(" more time") +
           (count > 1 ? QStringLiteral("s") : QString()) + QLatin1Char('.');
}

QString Logging::ErrorText(const QString& typeName, const QString& message, QStringList frames,
                           const QString& caughtIn, const QString& detail) {
    while (!frames.isEmpty() && mIsRaisingMachinery(frames.first()))
        frames.removeFirst();
    const QString location = frames.isEmpty() ? QStringLiteral("Unknown") : frames.first();
    QString text = QStringLiteral("Unhandled ") + typeName + QStringLiteral(" in ") + location;
    if (!caughtIn.isEmpty())
        text += QStringLiteral(", caught in ") + caughtIn;
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + QLatin1Char(')');
    return text + QStringLiteral(": ") + message + QLatin1Char('\n') + frames.join(QLatin1Char('\n'));
}

QStringList Logging::StackFrames() {
    QStringList names;
    for (const StackFrame& frame : mWalkStack())
        names.append(frame.mName);
    while (!names.isEmpty() && names.first().startsWith(QLatin1String("Logging::StackFrames")))
        names.removeFirst();
    return names;
}

QString Logging::TypeName(const std::exception& error) {
    const char* name = typeid(error).name();
    if (name == nullptr || *name == '\0')
        return {};
    return mDemangle(name);
}
