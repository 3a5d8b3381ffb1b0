#pragma once

#include "session/ReadingsChannel.h"

#include <QList>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <vector>

// Every sample of the run, up to a bound, with min/max summaries of aligned blocks of 16, 256,
// 4096 and 65536 samples, so that the min and max over any range cost a few dozen steps whatever
// the length of the history. A segment is a run of samples without a disconnection between them.
class ReadingsHistory {
public:
    struct Sample {
        qint64 Time = 0; // milliseconds on the recorder's steady clock
        ReadingsValues Values{};
    };
    struct Point {
        qint64 Time = 0;
        float Value = 0.0f;
    };
    // Points that are drawn joined; a new polyline starts after a disconnection or an absent reading.
    using Polyline = QList<Point>;

    static constexpr int kBlockFactor = 16;
    static constexpr int kLevels = 4;
    static constexpr qint64 kTopBlock = 65536;
    // 24 hours at 10 samples a second; the oldest top block goes once a further one is complete.
    static constexpr qint64 kDefaultCapacity = 24LL * 3600 * 10;

    explicit ReadingsHistory(qint64 capacity = kDefaultCapacity);

    // `startsSegment`: a disconnection lies between the previous sample and this one. Times must not
    // decrease.
    void Append(qint64 time, const ReadingsValues& values, bool startsSegment);
    void Clear();

    qint64 Size() const { return qint64(mSamples.size()); }
    bool IsEmpty() const { return mSamples.empty(); }
    // The i-th sample kept, 0 being the oldest.
    const Sample& At(qint64 i) const { return mSamples[size_t(i)]; }
    const Sample& Last() const { return mSamples.back(); }
    // Samples dropped from the front to stay within the capacity.
    qint64 Dropped() const { return mDropped; }
    // Index of the first sample at or after `time` (Size() when none).
    qint64 IndexAtOrAfter(qint64 time) const;
    // Index of the sample nearest to `time` within `tolerance` milliseconds and not across a gap.
    std::optional<qint64> IndexNear(qint64 time, qint64 tolerance) const;

    // The lowest and highest present value of channel `id` over samples [first, last); NaN when
    // none is present.
    void MinMax(ReadingsChannel::Id id, qint64 first, qint64 last, float& min, float& max) const;

    // Channel `id` over [from, to] as at most about 2 * `buckets` points: spans with more samples
    // than that are cut into equal runs of samples, each drawn as its minimum and maximum.
    QList<Polyline> Decimate(ReadingsChannel::Id id, qint64 from, qint64 to, int buckets) const;

    // Memory held by the samples and their summaries.
    qint64 ByteSize() const;

private:
    struct Block {
        ReadingsValues Min;
        ReadingsValues Max;
    };

    static qint64 BlockSize(int level);
    // Absolute index (counting dropped samples) of the first sample of the segment after `index`.
    qint64 SegmentEnd(qint64 index) const;
    void mSummarise(qint64 absoluteLast);
    void mDropOldest();

    qint64 mCapacity;
    qint64 mDropped = 0;
    std::deque<Sample> mSamples;
    std::vector<std::deque<Block>> mBlocks; // level 1..kLevels at [0..kLevels-1]
    std::deque<qint64> mSegmentStarts;      // absolute indices
};
