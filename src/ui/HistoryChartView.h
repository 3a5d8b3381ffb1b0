#pragma once

#include "session/ReadingsHistory.h"

#include <QChartView>
#include <QList>
#include <QMap>

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// One chart of the history: the ticked channels of one unit against time. Each channel is drawn
// from the recorder's decimated lines, one series per line so that gaps stay gaps. Scrolling the
// wheel or dragging out a range is reported as the span the user asked for; the window decides.
class HistoryChartView : public QChartView {
    Q_OBJECT
public:
    explicit HistoryChartView(ReadingsChannel::Unit unit, QWidget* parent = nullptr);

    ReadingsChannel::Unit Unit() const { return mUnit; }
    void SetChannels(const QList<ReadingsChannel::Id>& channels);
    const QList<ReadingsChannel::Id>& Channels() const { return mChannels; }
    // Draws [from, to] of `history` with at most about two points per pixel of the plot; `startUtc`
    // is the history's time 0 in milliseconds since 1970.
    void Redraw(const ReadingsHistory& history, qint64 startUtc, qint64 from, qint64 to);
    // Points drawn by the last Redraw, over all channels.
    qsizetype PointCount() const { return mPointCount; }

signals:
    void SpanRequested(HistoryChartView* sender, qint64 from, qint64 to);
    void CursorMoved(HistoryChartView* sender, qint64 time);

protected:
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLineSeries* mSeries(ReadingsChannel::Id id, qsizetype index);
    // The chart's theme and the lines' colours for the palette: dark on a dark window colour.
    void mApplyAppearance();
    void mStyleSeries(QLineSeries* series, ReadingsChannel::Id id, bool first) const;
    void mSetTimeRange(qint64 from, qint64 to);
    qint64 mTimeAt(const QPointF& position) const;

    ReadingsChannel::Unit mUnit;
    QList<ReadingsChannel::Id> mChannels;
    QMap<ReadingsChannel::Id, QList<QLineSeries*>> mLines;
    QDateTimeAxis* mTimeAxis = nullptr;
    QValueAxis* mValueAxis = nullptr;
    qint64 mStartUtc = 0; // recorder time 0 as UTC milliseconds
    qint64 mFrom = 0;
    qint64 mTo = 0;
    qsizetype mPointCount = 0;
    bool mDragged = false;
    bool mDark = false;
};
