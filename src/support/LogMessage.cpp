#include "support/LogMessage.h"

#include <chrono>

namespace {

constexpr int kPrefixLength = 31; // "2022-05-03 14:03:21.2500000000 "

qint64 mFloorDiv(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

char* mDigits(char* out, qint64 value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

QString mAbbreviationOf(const QDateTime& timestamp) {
    QString abbreviation = timestamp.timeZone().abbreviation(timestamp);
    if (abbreviation.isEmpty())
        abbreviation = timestamp.timeZoneAbbreviation();
    return abbreviation;
}

} // namespace

LogMessage::LogMessage(const QString& message) : mMessage(message) {
    const qint64 nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(mFloorDiv(nanoseconds, 1000000));
    mTime.mMSecsSinceEpoch = now.toMSecsSinceEpoch();
    mTime.mNanosecond = qint32(nanoseconds - mFloorDiv(nanoseconds, 1000000000) * 1000000000);
    mTime.mOffsetFromUtc = now.offsetFromUtc();
    mTime.mAbbreviation = mAbbreviationOf(now);
}

LogMessage::LogMessage(const QString& message, const QDateTime& timestamp, qint32 nanosecond)
    : mMessage(message) {
    mTime.mMSecsSinceEpoch = timestamp.toMSecsSinceEpoch();
    mTime.mNanosecond =
        nanosecond >= 0 && nanosecond < 1000000000 ? nanosecond : timestamp.time().msec() * 1000000;
    if (timestamp.timeSpec() != Qt::LocalTime)
        mTime.mZone = timestamp.timeZone();
    mTime.mOffsetFromUtc = timestamp.offsetFromUtc();
    mTime.mAbbreviation = mAbbreviationOf(timestamp);
}

LogMessage::LogMessage(const QString& message, const Time& time) : mMessage(message), mTime(time) {}

QDateTime LogMessage::Timestamp() const {
    return mTime.mZone.isValid() ? QDateTime::fromMSecsSinceEpoch(mTime.mMSecsSinceEpoch, mTime.mZone)
                                 : QDateTime::fromMSecsSinceEpoch(mTime.mMSecsSinceEpoch);
}

bool LogMessage::mPrefix(char* buffer) const {
    using namespace std::chrono;
    const qint64 localSeconds = mFloorDiv(mTime.mMSecsSinceEpoch, 1000) + mTime.mOffsetFromUtc;
    const qint64 day = mFloorDiv(localSeconds, 86400);
    const qint64 secondOfDay = localSeconds - day * 86400;
    const year_month_day date{sys_days{days{day}}};
    const int year = int(date.year());
    if (year < 1 || year > 9999)
        return false;
    char* out = mDigits(buffer, year, 4);
    *out++ = '-';
    out = mDigits(out, unsigned(date.month()), 2);
    *out++ = '-';
    out = mDigits(out, unsigned(date.day()), 2);
    *out++ = ' ';
    out = mDigits(out, secondOfDay / 3600, 2);
    *out++ = ':';
    out = mDigits(out, secondOfDay / 60 % 60, 2);
    *out++ = ':';
    out = mDigits(out, secondOfDay % 60, 2);
    *out++ = '.';
    // Nine digits of nanoseconds and a tenth that is always zero: the fraction has ten places.
    out = mDigits(out, mTime.mNanosecond, 9);
    *out++ = '0';
    *out++ = ' ';
    return true;
}

QString LogMessage::mSlowPrefix() const {
    return Timestamp().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(mTime.mNanosecond, 9, 10, QLatin1Char('0')) + QStringLiteral("0 ");
}

QString LogMessage::Line() const {
    char prefix[kPrefixLength];
    const QString start = mPrefix(prefix) ? QString::fromLatin1(prefix, kPrefixLength) : mSlowPrefix();
    return start + mTime.mAbbreviation + QLatin1Char('\t') + mMessage;
}

QByteArray LogMessage::Utf8Line() const {
    char prefix[kPrefixLength];
    if (!mPrefix(prefix))
        return (Line() + QLatin1Char('\n')).toUtf8();
    QByteArray line;
    line.reserve(kPrefixLength + mTime.mAbbreviation.size() + mMessage.size() * 3 + 2);
    line.append(prefix, kPrefixLength);
    line.append(mTime.mAbbreviation.toUtf8());
    line.append('\t');
    line.append(mMessage.toUtf8());
    line.append('\n');
    return line;
}
