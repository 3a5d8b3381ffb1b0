#include "support/LogMessage.h"

#include <QTimeZone>

#include <chrono>

LogMessage::LogMessage(const QString& message) : mMessage(message) {
    const qint64 nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    mTimestamp = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000);
    mNanosecond = qint32(nanoseconds % 1000000000);
}

LogMessage::LogMessage(const QString& message, const QDateTime& timestamp, qint32 nanosecond)
    : mMessage(message), mTimestamp(timestamp),
      mNanosecond(nanosecond >= 0 && nanosecond < 1000000000 ? nanosecond
                                                             : timestamp.time().msec() * 1000000) {}

QString LogMessage::Line() const {
    QString abbreviation = mTimestamp.timeZone().abbreviation(mTimestamp);
    if (abbreviation.isEmpty())
        abbreviation = mTimestamp.timeZoneAbbreviation();
    // Nine digits of nanoseconds and a tenth that is always zero: the fraction has ten places.
    return mTimestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('.') +
           QStringLiteral("%1").arg(mNanosecond, 9, 10, QLatin1Char('0')) + QStringLiteral("0 ") +
           abbreviation + QLatin1Char('\t') + mMessage;
}
