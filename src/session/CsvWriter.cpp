#include "session/CsvWriter.h"

#include <QDateTime>

#include <cmath>

namespace {

const char* const kLineEnd = "\r\n";

QByteArray Cell(ReadingsChannel::Id id, float value) {
    if (std::isnan(value))
        return QByteArray();
    if (id == ReadingsChannel::RegulationMode)
        return value == ReadingsChannel::kConstantCurrent ? QByteArrayLiteral("CC") : QByteArrayLiteral("CV");
    if (ReadingsChannel::IsWhole(id))
        return QByteArray::number(double(value), 'f', 0);
    // Seven significant digits hold everything a float reading carries.
    return QByteArray::number(double(value), 'g', 7);
}

} // namespace

QByteArray CsvWriter::HeaderLine() {
    QByteArray line = QByteArrayLiteral("Time (UTC),Elapsed (s)");
    for (int c = 0; c < ReadingsChannel::Count; ++c) {
        const auto id = ReadingsChannel::Id(c);
        line += ',';
        line += ReadingsChannel::Name(id).toUtf8();
        const QString symbol = ReadingsChannel::Symbol(ReadingsChannel::UnitOf(id));
        if (!symbol.isEmpty())
            line += " (" + symbol.toUtf8() + ')';
    }
    return line + kLineEnd;
}

QByteArray CsvWriter::RowLine(qint64 utcMilliseconds, double seconds, const ReadingsValues& values) {
    QByteArray line =
        QDateTime::fromMSecsSinceEpoch(utcMilliseconds, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
    line += ',';
    line += QByteArray::number(seconds, 'f', 3);
    for (int c = 0; c < ReadingsChannel::Count; ++c) {
        line += ',';
        line += Cell(ReadingsChannel::Id(c), values[size_t(c)]);
    }
    return line + kLineEnd;
}

CsvWriter::~CsvWriter() {
    Close();
}

bool CsvWriter::Open(const QString& path, QString* error) {
    Close();
    mFile.setFileName(path);
    mPending.clear();
    mWhole = 0;
    // Unbuffered: each flush is one write of whole rows, nothing waits in a hidden buffer.
    if (!mFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = mFile.errorString();
        return false;
    }
    mPending = HeaderLine();
    return Flush(error);
}

void CsvWriter::Append(qint64 utcMilliseconds, double seconds, const ReadingsValues& values) {
    if (mFile.isOpen())
        mPending += RowLine(utcMilliseconds, seconds, values);
}

bool CsvWriter::Flush(QString* error) {
    if (!mFile.isOpen())
        return false;
    if (mPending.isEmpty())
        return true;
    qint64 written = 0;
    // A short write is tried again for the rest, which either goes through or says why it cannot.
    while (written < mPending.size()) {
        const qint64 n = mFile.write(mPending.constData() + written, mPending.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written == mPending.size()) {
        mWhole += written;
        mPending.clear();
        return true;
    }
    QString reason = mFile.errorString();
    if (mFile.error() == QFileDevice::NoError)
        reason = QStringLiteral("only part of the rows could be written");
    // Half a row must not stay at the end of the file.
    mFile.resize(mWhole);
    mFile.close();
    mPending.clear();
    if (error)
        *error = reason;
    return false;
}

bool CsvWriter::Close(QString* error) {
    if (!mFile.isOpen())
        return true;
    const bool flushed = Flush(error);
    if (mFile.isOpen())
        mFile.close();
    return flushed;
}
