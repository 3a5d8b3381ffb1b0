#pragma once

#include "session/ChannelCatalogue.h"
#include "session/ReadingsChannel.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Readings as comma-separated values: a header of column names with their units, then one row per
// sample with its UTC time (ISO-8601), the seconds since the first row's reference, and the readings
// with a full stop as the decimal point whatever the locale; an absent reading is an empty cell.
// Rows are collected whole and written with a single write each time, so that a process killed at
// any moment leaves whole rows behind; a failed write cuts the file back to its last whole row.
class CsvWriter {
public:
    // The columns are the catalogue's recorded channels, in its order; without one, the program's.
    static QByteArray HeaderLine(const ChannelCatalogue& catalogue);
    static QByteArray HeaderLine();
    static QByteArray RowLine(qint64 utcMilliseconds, double seconds, const ChannelCatalogue& catalogue,
                              const float* values, qsizetype count);
    static QByteArray RowLine(qint64 utcMilliseconds, double seconds, const ReadingsValues& values);

    CsvWriter() = default;
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;
    ~CsvWriter();

    // Creates `path`, or adds to the end of it when it is there, and writes the header (after a
    // blank line when the file had rows); false with the reason in `error` when the file cannot be
    // written.
    bool Open(const QString& path, QString* error,
              std::shared_ptr<const ChannelCatalogue> catalogue = ChannelCatalogue::Standard());
    bool IsOpen() const { return mFile.isOpen(); }
    QString Path() const { return mFile.fileName(); }
    // The columns of the catalogue in use (the program's until Open is given another).
    void Append(qint64 utcMilliseconds, double seconds, const float* values, qsizetype count);
    void Append(qint64 utcMilliseconds, double seconds, const ReadingsValues& values) {
        Append(utcMilliseconds, seconds, values.data(), qsizetype(values.size()));
    }
    bool HasPending() const { return !mPending.isEmpty(); }
    // Writes the rows collected so far; on failure the file is closed and `error` says why.
    bool Flush(QString* error);
    // Writes what is pending and closes; false (with `error`) when the last rows could not be written.
    bool Close(QString* error = nullptr);

private:
    QFile mFile;
    std::shared_ptr<const ChannelCatalogue> mCatalogue = ChannelCatalogue::Standard();
    QByteArray mPending;
    qint64 mWhole = 0; // bytes of the file that hold whole lines
};
