#include "session/ReadingsHistory.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();
constexpr qint64 kStep = 100;

// A rough, repeatable signal with a few absent readings and one tall spike.
float Signal(qint64 i, qint64 spikeAt) {
    if (i == spikeAt)
        return 1000.0f;
    quint32 x = quint32(i) * 2654435761u;
    x ^= x >> 13;
    if (x % 997 == 0)
        return kAbsent;
    return float(x % 10000) / 100.0f;
}

ReadingsValues Values(float v) {
    ReadingsValues values;
    values.fill(kAbsent);
    values[ReadingsChannel::SupplyVoltage] = v;
    return values;
}

// The min and max of the present values among samples [first, last], by looking at every one.
void BruteMinMax(const ReadingsHistory& h, qint64 first, qint64 last, float& min, float& max) {
    min = kAbsent;
    max = kAbsent;
    for (qint64 i = first; i <= last; ++i) {
        const float v = h.At(i).Values[ReadingsChannel::SupplyVoltage];
        if (std::isnan(v))
            continue;
        if (std::isnan(min) || v < min)
            min = v;
        if (std::isnan(max) || v > max)
            max = v;
    }
}

} // namespace

class TestReadingsHistory : public QObject {
    Q_OBJECT
private slots:
    // However the span is cut into buckets, each bucket is drawn by exactly its lowest and highest
    // reading, and every sample of the span falls in one bucket.
    void decimationKeepsEachBucketsMinAndMax_data() {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<int>("buckets");
        QTest::newRow("fewer samples than buckets") << qint64(300) << qint64(0) << qint64(299) << 1000;
        QTest::newRow("ten minutes") << qint64(6000) << qint64(0) << qint64(5999) << 800;
        QTest::newRow("unaligned span") << qint64(70001) << qint64(17) << qint64(69993) << 1000;
        QTest::newRow("eight hours") << qint64(288000) << qint64(0) << qint64(287999) << 1500;
        QTest::newRow("last minute of eight hours")
            << qint64(288000) << qint64(287400) << qint64(287999) << 1500;
        QTest::newRow("odd buckets") << qint64(100000) << qint64(3333) << qint64(77777) << 7;
    }
    void decimationKeepsEachBucketsMinAndMax() {
        QFETCH(qint64, samples);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(int, buckets);
        const qint64 spikeAt = (from + to) / 2 + 1;
        ReadingsHistory h;
        for (qint64 i = 0; i < samples; ++i)
            h.Append(i * kStep, Values(Signal(i, spikeAt)), i == 0);

        const QList<ReadingsHistory::Polyline> lines =
            h.Decimate(ReadingsChannel::SupplyVoltage, from * kStep, to * kStep, buckets);
        qint64 points = 0;
        bool spikeSeen = false;
        const bool raw = to - from + 1 <= 2 * buckets;
        for (const ReadingsHistory::Polyline& line : lines) {
            points += line.size();
            if (raw) {
                for (const ReadingsHistory::Point& p : line) {
                    QCOMPARE(p.Value, h.At(p.Time / kStep).Values[ReadingsChannel::SupplyVoltage]);
                    spikeSeen |= p.Value == 1000.0f;
                }
                continue;
            }
            QCOMPARE(line.size() % 2, 0);
            for (qsizetype k = 0; k < line.size(); k += 2) {
                float min = 0.0f;
                float max = 0.0f;
                BruteMinMax(h, line[k].Time / kStep, line[k + 1].Time / kStep, min, max);
                QCOMPARE(line[k].Value, min);
                QCOMPARE(line[k + 1].Value, max);
                spikeSeen |= line[k + 1].Value == 1000.0f;
            }
        }
        QVERIFY(spikeSeen);
        QVERIFY2(points <= 2 * buckets + 2 * lines.size(), qPrintable(QString::number(points)));
        // Every bucket joins on to the next: none skipped, none overlapping.
        qint64 expectedFirst = from;
        for (const ReadingsHistory::Polyline& line : lines) {
            if (raw)
                break;
            for (qsizetype k = 0; k < line.size(); k += 2) {
                const qint64 first = line[k].Time / kStep;
                QVERIFY(first >= expectedFirst);
                for (qint64 i = expectedFirst; i < first; ++i)
                    QVERIFY(std::isnan(h.At(i).Values[ReadingsChannel::SupplyVoltage]));
                expectedFirst = line[k + 1].Time / kStep + 1;
            }
        }
    }

    // A disconnection or an absent reading ends a line: the chart shows a gap, not a line across it.
    void gapsEndLines_data() {
        QTest::addColumn<int>("buckets");
        QTest::newRow("raw samples") << 1000;
        QTest::newRow("decimated") << 20;
    }
    void gapsEndLines() {
        QFETCH(int, buckets);
        ReadingsHistory h;
        qint64 t = 0;
        for (int i = 0; i < 300; ++i, t += kStep)
            h.Append(t, Values(1.0f), i == 0);
        t += 60000; // a minute disconnected
        for (int i = 0; i < 300; ++i, t += kStep)
            h.Append(t, Values(i < 100 || i >= 200 ? 2.0f : kAbsent), i == 0);

        const QList<ReadingsHistory::Polyline> lines =
            h.Decimate(ReadingsChannel::SupplyVoltage, 0, t, buckets);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].first().Time, 0);
        QCOMPARE(lines[0].last().Time, 299 * kStep);
        QCOMPARE(lines[1].first().Time, 300 * kStep + 60000);
        QCOMPARE(lines[2].last().Time, t - kStep);
        for (const ReadingsHistory::Point& p : lines[0])
            QCOMPARE(p.Value, 1.0f);
        for (const ReadingsHistory::Point& p : lines[2])
            QCOMPARE(p.Value, 2.0f);
        // Nothing is ever found near a time inside the gap.
        QVERIFY(!h.IndexNear(300 * kStep + 30000, 1000).has_value());
        QCOMPARE(h.IndexNear(299 * kStep + 40, 1000).value(), 299);
    }

    // Past its capacity the history lets the oldest samples go, and what it keeps still gives the
    // right extremes.
    void capacityDropsTheOldest() {
        const qint64 capacity = ReadingsHistory::kTopBlock;
        ReadingsHistory h(capacity);
        const qint64 total = 2 * capacity + 1234;
        for (qint64 i = 0; i < total; ++i)
            h.Append(i * kStep, Values(Signal(i, total - 5000)), i == 0 || i == capacity + 77);
        QVERIFY(h.Size() >= capacity);
        QVERIFY(h.Size() < capacity + ReadingsHistory::kTopBlock);
        QCOMPARE(h.Dropped() + h.Size(), total);
        QCOMPARE(h.At(0).Time, h.Dropped() * kStep);
        QCOMPARE(h.Last().Time, (total - 1) * kStep);
        for (const auto& [first, last] :
             {std::pair<qint64, qint64>{0, h.Size()}, {5, h.Size() - 3}, {4095, h.Size() - 1}}) {
            float min = 0.0f;
            float max = 0.0f;
            float bruteMin = 0.0f;
            float bruteMax = 0.0f;
            h.MinMax(ReadingsChannel::SupplyVoltage, first, last, min, max);
            BruteMinMax(h, first, last - 1, bruteMin, bruteMax);
            QCOMPARE(min, bruteMin);
            QCOMPARE(max, bruteMax);
        }
        // The disconnection kept in the history still splits the line.
        QCOMPARE(h.Decimate(ReadingsChannel::Frequency, 0, total * kStep, 100).size(), 0);
        const qint64 gapAt = (capacity + 77) * kStep;
        for (const ReadingsHistory::Polyline& line :
             h.Decimate(ReadingsChannel::SupplyVoltage, 0, total * kStep, 500))
            QVERIFY(line.first().Time >= gapAt || line.last().Time < gapAt);
    }
};

QTEST_GUILESS_MAIN(TestReadingsHistory)
#include "tst_readingshistory.moc"
