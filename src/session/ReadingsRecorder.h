#pragma once

#include "session/PushPacer.h"
#include "session/ReadingsSnapshot.h"

#include "session/CsvWriter.h"
#include "session/ReadingsHistory.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class InstrumentSession;

// Samples the session's readings snapshot and settings, ten times a second while connected, on its own
// clock: an instrument whose readings do not change raises no events, and the history must still
// advance. Keeps the history, integrates the supply's charge and energy, and writes the samples to
// a CSV file while a recording runs.
class ReadingsRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleInterval = 100;
    // Rows wait at most this long in memory before they are written.
    static constexpr int kFlushInterval = 500;
    static constexpr qint64 kMillisecondsPerHour = 3600 * 1000;

    explicit ReadingsRecorder(InstrumentSession& session, QObject* parent = nullptr);
    ~ReadingsRecorder() override;

    const ReadingsHistory& History() const { return mHistory; }
    // Milliseconds on the recorder's steady clock, which started with the recorder.
    qint64 Now() const { return mClock.elapsed(); }
    // A time on the recorder's clock as milliseconds since 1970 (UTC).
    qint64 ToUtc(qint64 time) const { return mStartUtc + time; }

    // Charge (ampere-hours) and energy (watt-hours) delivered by the supply since the last reset.
    double ChargeAh() const { return mChargeAh; }
    double EnergyWh() const { return mEnergyWh; }
    void ResetEnergy();

    // ---- Recording to a CSV file
    // Starts writing every sample to `path`, after the rows already in it under a header of its
    // own; false with the reason in `error` when the file cannot be written.
    bool StartRecording(const QString& path, QString* error = nullptr);
    void StopRecording();
    bool IsRecording() const { return mCsv.IsOpen(); }
    QString RecordingPath() const { return mCsv.Path(); }
    // Writes the samples between `from` and `to` (recorder times) to `path`, replacing it whole.
    bool ExportCsv(const QString& path, qint64 from, qint64 to, QString* error = nullptr) const;

    // Takes the session's latest readings as a new sample now. While connected, every push of
    // readings due on a kSampleInterval grid is taken.
    void TakeSample();
    // The next push of readings is sampled.
    void RestartClock();

signals:
    void Sampled(ReadingsRecorder* sender);
    void EnergyChanged(ReadingsRecorder* sender, double chargeAh, double energyWh);
    void RecordingChanged(ReadingsRecorder* sender, bool recording, const QString& path);
    // The recording stopped because its file could not be written; `message` is for the user.
    void RecordingFailed(ReadingsRecorder* sender, const QString& message);

private:
    void mRead(const ReadingsSnapshot& readings);
    void mReadingsPushed(const ReadingsSnapshot& readings);
    void mTakeSample(const ReadingsSnapshot& readings);
    void mIntegrate(const ReadingsValues& values, qint64 time);
    void mFlush();
    void mConnectionChanged(bool connected);

    InstrumentSession& mSession;
    ReadingsHistory mHistory;
    QElapsedTimer mClock;
    qint64 mStartUtc = 0;
    bool mSampling = false;
    PushPacer mPacer{kSampleInterval};
    // The latest sample: the history's columns, and the recording's.
    ReadingsValues mValues{};
    QList<float> mRow;
    bool mNextStartsSegment = true;

    double mChargeAh = 0.0;
    double mEnergyWh = 0.0;
    bool mHasLastEnergySample = false;
    qint64 mLastEnergyTime = 0;
    float mLastCurrent = 0.0f;
    float mLastPower = 0.0f;

    CsvWriter mCsv;
    qint64 mRecordingStart = 0;
    qint64 mLastFlush = 0;
};
