#include "session/ReadingsRecorder.h"

#include "session/InstrumentSession.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {

constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();

float Value(const NullableSingle& n) {
    return n.IsNull() ? kAbsent : n.SingleValue();
}

} // namespace

ReadingsRecorder::ReadingsRecorder(InstrumentSession& session, QObject* parent)
    : QObject(parent), mSession(session) {
    mClock.start();
    mStartUtc = QDateTime::currentMSecsSinceEpoch();

    // Precise: a coarse timer may run up to 5 % late on every tick and the rate would drift.
    connect(&session, &InstrumentSession::ReadingsChanged, this,
            [this](InstrumentSession*, const ReadingsSnapshot& readings) { mReadingsPushed(readings); });
    connect(&session, &InstrumentSession::ConnectionChanged, this,
            [this](InstrumentSession*, bool connected) { mConnectionChanged(connected); });
    connect(&session, &InstrumentSession::Closed, this, [this] { mConnectionChanged(false); });
}

ReadingsRecorder::~ReadingsRecorder() {
    mCsv.Close();
}

void ReadingsRecorder::RestartClock() {
    mPacer.Restart();
}

void ReadingsRecorder::mConnectionChanged(bool connected) {
    if (connected) {
        if (!mSampling)
            mPacer.Restart();
        mSampling = true;
        return;
    }
    mSampling = false;
    mNextStartsSegment = true;
    mHasLastEnergySample = false;
    mFlush();
}

void ReadingsRecorder::mRead(const ReadingsSnapshot& r) {
    // The history keeps the program's own columns; the recording every recorded row of the
    // catalogue, in its order (the program's first, the same columns).
    const QList<int>& channels = r.Catalogue->RecordedChannels();
    mRow.resize(channels.size());
    for (qsizetype c = 0; c < channels.size(); ++c)
        mRow[c] = Value(r[channels[c]]);
    for (std::size_t c = 0; c < mValues.size(); ++c)
        mValues[c] = c < std::size_t(mRow.size()) ? mRow[qsizetype(c)] : kAbsent;
}

void ReadingsRecorder::mReadingsPushed(const ReadingsSnapshot& readings) {
    if (!mSampling || !mPacer.Due(Now()))
        return;
    mTakeSample(readings);
}

void ReadingsRecorder::TakeSample() {
    mTakeSample(mSession.Readings());
}

void ReadingsRecorder::mTakeSample(const ReadingsSnapshot& readings) {
    // A closing session is letting go of the instrument: its emptied models are not readings.
    if (mSession.IsClosing()) {
        mConnectionChanged(false);
        return;
    }
    const qint64 time = Now();
    mRead(readings);
    const ReadingsValues& values = mValues;
    mHistory.Append(time, values, mNextStartsSegment);
    mNextStartsSegment = false;
    mIntegrate(values, time);
    if (mCsv.IsOpen()) {
        mCsv.Append(ToUtc(time), double(time - mRecordingStart) / 1000.0, mRow.constData(), mRow.size());
        if (time - mLastFlush >= kFlushInterval)
            mFlush();
    }
    emit Sampled(this);
}

void ReadingsRecorder::mIntegrate(const ReadingsValues& values, qint64 time) {
    const float current = values[ReadingsChannel::SupplyCurrent];
    const float power = values[ReadingsChannel::SupplyPower];
    if (std::isnan(current) || std::isnan(power)) {
        mHasLastEnergySample = false;
        return;
    }
    if (mHasLastEnergySample) {
        const double hours = double(time - mLastEnergyTime) / double(kMillisecondsPerHour);
        mChargeAh += hours * (double(mLastCurrent) + double(current)) / 2.0;
        mEnergyWh += hours * (double(mLastPower) + double(power)) / 2.0;
        emit EnergyChanged(this, mChargeAh, mEnergyWh);
    }
    mHasLastEnergySample = true;
    mLastEnergyTime = time;
    mLastCurrent = current;
    mLastPower = power;
}

void ReadingsRecorder::ResetEnergy() {
    mChargeAh = 0.0;
    mEnergyWh = 0.0;
    // The next sample starts the integration afresh.
    mHasLastEnergySample = false;
    emit EnergyChanged(this, mChargeAh, mEnergyWh);
}

bool ReadingsRecorder::StartRecording(const QString& path, QString* error) {
    StopRecording();
    QString reason;
    if (!mCsv.Open(path, &reason, mSession.Readings().Catalogue)) {
        Logging::Log(QStringLiteral("Cannot record to ") + path + QStringLiteral(": ") + reason);
        if (error)
            *error = reason;
        return false;
    }
    mRecordingStart = Now();
    mLastFlush = mRecordingStart;
    Logging::Log(QStringLiteral("Recording to ") + path);
    emit RecordingChanged(this, true, path);
    return true;
}

void ReadingsRecorder::StopRecording() {
    if (!mCsv.IsOpen())
        return;
    const QString path = mCsv.Path();
    QString reason;
    if (!mCsv.Close(&reason)) {
        Logging::Log(QStringLiteral("Recording to ") + path + QStringLiteral(" failed: ") + reason);
        emit RecordingChanged(this, false, path);
        emit RecordingFailed(
            this, QCoreApplication::translate("ReadingsRecorder", "The recording to \"%1\" has stopped: %2")
                      .arg(path, reason));
        return;
    }
    Logging::Log(QStringLiteral("Recording stopped"));
    emit RecordingChanged(this, false, path);
}

void ReadingsRecorder::mFlush() {
    mLastFlush = Now();
    if (!mCsv.IsOpen() || !mCsv.HasPending())
        return;
    const QString path = mCsv.Path();
    QString reason;
    if (mCsv.Flush(&reason))
        return;
    Logging::Log(QStringLiteral("Recording to ") + path + QStringLiteral(" failed: ") + reason);
    emit RecordingChanged(this, false, path);
    emit RecordingFailed(
        this, QCoreApplication::translate("ReadingsRecorder", "The recording to \"%1\" has stopped: %2")
                  .arg(path, reason));
}

bool ReadingsRecorder::ExportCsv(const QString& path, qint64 from, qint64 to, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.write(CsvWriter::HeaderLine());
    const qint64 first = mHistory.IndexAtOrAfter(from);
    const qint64 last = mHistory.IndexAtOrAfter(to + 1);
    const qint64 start = first < last ? mHistory.At(first).Time : 0;
    for (qint64 i = first; i < last; ++i) {
        const ReadingsHistory::Sample& s = mHistory.At(i);
        file.write(CsvWriter::RowLine(ToUtc(s.Time), double(s.Time - start) / 1000.0, s.Values));
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
