#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// One line waiting to be written to a day file, with the count of identical lines folded into it.
class LogMessage {
public:
    // When a line was recorded, with what its zone says about that instant; the module works these
    // out once per stretch between two zone transitions rather than once per line.
    struct Time {
        qint64 mMSecsSinceEpoch = 0;
        qint32 mNanosecond = 0; // within the second
        QTimeZone mZone;        // invalid: the computer's local time
        int mOffsetFromUtc = 0; // seconds
        QString mAbbreviation;
    };

    // The timestamp is now, in the local zone.
    explicit LogMessage(const QString& message);
    // nanosecond is the nanosecond within the timestamp's second; a negative value takes the
    // timestamp's milliseconds.
    LogMessage(const QString& message, const QDateTime& timestamp, qint32 nanosecond = -1);
    LogMessage(const QString& message, const Time& time);

    QString Message() const { return mMessage; }
    QDateTime Timestamp() const;
    qint32 Nanosecond() const { return mTime.mNanosecond; }

    // The day-file line without its line feed: local date and time, ten-digit fraction of the
    // second, zone abbreviation, a tab, the message.
    QString Line() const;
    // The line as it goes into the file: UTF-8, ended by a line feed.
    QByteArray Utf8Line() const;

    qint64 Repeats = 0;

private:
    // "YYYY-MM-DD HH:MM:SS.ffffffffff " into buffer; false for years that do not take four digits.
    bool mPrefix(char* buffer) const;
    QString mSlowPrefix() const;

    QString mMessage;
    Time mTime;
};
