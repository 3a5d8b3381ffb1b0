#pragma once

#include <QDateTime>
#include <QString>

// One line waiting to be written to a day file, with the count of identical lines folded into it.
class LogMessage {
public:
    // The timestamp is now, in the local zone.
    explicit LogMessage(const QString& message);
    // nanosecond is the nanosecond within the timestamp's second; a negative value takes the
    // timestamp's milliseconds.
    LogMessage(const QString& message, const QDateTime& timestamp, qint32 nanosecond = -1);

    QString Message() const { return mMessage; }
    QDateTime Timestamp() const { return mTimestamp; }
    qint32 Nanosecond() const { return mNanosecond; }

    // The day-file line without its line feed: local date and time, ten-digit fraction of the
    // second, zone abbreviation, a tab, the message.
    QString Line() const;

    qint64 Repeats = 0;

private:
    QString mMessage;
    QDateTime mTimestamp;
    qint32 mNanosecond = 0;
};
