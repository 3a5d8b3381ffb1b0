#include "session/ReadingsHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();

void Widen(float& min, float& max, float low, float high) {
    if (std::isnan(low))
        return;
    if (std::isnan(min) || low < min)
        min = low;
    if (std::isnan(max) || high > max)
        max = high;
}

} // namespace

ReadingsHistory::ReadingsHistory(qint64 capacity)
    : mCapacity(std::max<qint64>(capacity, kTopBlock)), mBlocks(kLevels) {}

qint64 ReadingsHistory::BlockSize(int level) {
    qint64 size = 1;
    for (int i = 0; i < level; ++i)
        size *= kBlockFactor;
    return size;
}

void ReadingsHistory::Clear() {
    mSamples.clear();
    for (auto& level : mBlocks)
        level.clear();
    mSegmentStarts.clear();
    mDropped = 0;
}

void ReadingsHistory::Append(qint64 time, const ReadingsValues& values, bool startsSegment) {
    const qint64 absolute = mDropped + Size();
    if (startsSegment || mSamples.empty())
        mSegmentStarts.push_back(absolute);
    mSamples.push_back({time, values});
    mSummarise(absolute);
    if (Size() >= mCapacity + kTopBlock)
        mDropOldest();
}

void ReadingsHistory::mSummarise(qint64 absoluteLast) {
    const qint64 count = absoluteLast + 1;
    for (int level = 1; level <= kLevels; ++level) {
        const qint64 size = BlockSize(level);
        if (count % size != 0)
            return;
        Block block;
        block.Min.fill(kAbsent);
        block.Max.fill(kAbsent);
        if (level == 1) {
            for (qint64 i = count - size; i < count; ++i) {
                const ReadingsValues& v = mSamples[size_t(i - mDropped)].Values;
                for (int c = 0; c < ReadingsChannel::Count; ++c)
                    Widen(block.Min[c], block.Max[c], v[c], v[c]);
            }
        } else {
            const std::deque<Block>& below = mBlocks[size_t(level - 2)];
            for (size_t i = below.size() - kBlockFactor; i < below.size(); ++i)
                for (int c = 0; c < ReadingsChannel::Count; ++c)
                    Widen(block.Min[c], block.Max[c], below[i].Min[c], below[i].Max[c]);
        }
        mBlocks[size_t(level - 1)].push_back(block);
    }
}

void ReadingsHistory::mDropOldest() {
    mSamples.erase(mSamples.begin(), mSamples.begin() + kTopBlock);
    for (int level = 1; level <= kLevels; ++level) {
        std::deque<Block>& blocks = mBlocks[size_t(level - 1)];
        blocks.erase(blocks.begin(), blocks.begin() + kTopBlock / BlockSize(level));
    }
    mDropped += kTopBlock;
    while (!mSegmentStarts.empty() && mSegmentStarts.front() < mDropped)
        mSegmentStarts.pop_front();
    if (mSegmentStarts.empty() || mSegmentStarts.front() != mDropped)
        mSegmentStarts.push_front(mDropped);
}

qint64 ReadingsHistory::IndexAtOrAfter(qint64 time) const {
    const auto it = std::lower_bound(mSamples.begin(), mSamples.end(), time,
                                     [](const Sample& s, qint64 t) { return s.Time < t; });
    return qint64(it - mSamples.begin());
}

qint64 ReadingsHistory::SegmentEnd(qint64 index) const {
    const auto it = std::upper_bound(mSegmentStarts.begin(), mSegmentStarts.end(), index);
    return it == mSegmentStarts.end() ? mDropped + Size() : *it;
}

std::optional<qint64> ReadingsHistory::IndexNear(qint64 time, qint64 tolerance) const {
    if (mSamples.empty())
        return std::nullopt;
    const qint64 after = IndexAtOrAfter(time);
    std::optional<qint64> best;
    qint64 bestDistance = tolerance + 1;
    for (qint64 i : {after - 1, after}) {
        if (i < 0 || i >= Size())
            continue;
        const qint64 distance = std::abs(At(i).Time - time);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void ReadingsHistory::MinMax(ReadingsChannel::Id id, qint64 first, qint64 last, float& min,
                             float& max) const {
    min = kAbsent;
    max = kAbsent;
    qint64 i = std::max<qint64>(first, 0) + mDropped;
    const qint64 end = std::min(last, Size()) + mDropped;
    while (i < end) {
        bool used = false;
        for (int level = kLevels; level >= 1; --level) {
            const qint64 size = BlockSize(level);
            if (i % size != 0 || i + size > end)
                continue;
            const std::deque<Block>& blocks = mBlocks[size_t(level - 1)];
            const qint64 block = (i - mDropped) / size;
            if (block >= qint64(blocks.size()))
                continue;
            Widen(min, max, blocks[size_t(block)].Min[id], blocks[size_t(block)].Max[id]);
            i += size;
            used = true;
            break;
        }
        if (!used) {
            const float v = mSamples[size_t(i - mDropped)].Values[id];
            Widen(min, max, v, v);
            ++i;
        }
    }
}

QList<ReadingsHistory::Polyline> ReadingsHistory::Decimate(ReadingsChannel::Id id, qint64 from, qint64 to,
                                                           int buckets) const {
    QList<Polyline> lines;
    const qint64 first = IndexAtOrAfter(from);
    const qint64 last = IndexAtOrAfter(to + 1);
    if (first >= last)
        return lines;
    const qint64 count = last - first;
    const qint64 run = std::max<qint64>(1, (count + buckets - 1) / std::max(buckets, 1));
    // Runs of one sample draw the samples themselves; longer runs their min and max. A longer run
    // is a whole number of the largest summary blocks that fit in it, and runs start on multiples
    // of it, so that each run reads a few summaries however long the history is.
    qint64 step = 1;
    if (count > 2LL * buckets) {
        qint64 unit = 1;
        while (unit * kBlockFactor <= run && unit < kTopBlock)
            unit *= kBlockFactor;
        step = (run + unit - 1) / unit * unit;
    }

    Polyline current;
    const auto endLine = [&lines, &current] {
        if (!current.isEmpty())
            lines.append(current);
        current.clear();
    };
    qint64 i = first;
    while (i < last) {
        const qint64 segmentEnd = std::min(last, SegmentEnd(i + mDropped) - mDropped);
        while (i < segmentEnd) {
            const qint64 absolute = i + mDropped;
            const qint64 runEnd = std::min(segmentEnd, (absolute / step + 1) * step - mDropped);
            if (runEnd - i == 1) {
                const float v = At(i).Values[id];
                if (std::isnan(v))
                    endLine();
                else
                    current.append({At(i).Time, v});
            } else {
                float min = kAbsent;
                float max = kAbsent;
                MinMax(id, i, runEnd, min, max);
                if (std::isnan(min)) {
                    endLine();
                } else {
                    current.append({At(i).Time, min});
                    current.append({At(runEnd - 1).Time, max});
                }
            }
            i = runEnd;
        }
        endLine();
    }
    return lines;
}

qint64 ReadingsHistory::ByteSize() const {
    qint64 bytes = qint64(mSamples.size() * sizeof(Sample));
    for (const auto& level : mBlocks)
        bytes += qint64(level.size() * sizeof(Block));
    bytes += qint64(mSegmentStarts.size() * sizeof(qint64));
    return bytes;
}
