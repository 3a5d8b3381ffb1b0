#pragma once

#include <QAbstractScrollArea>

class LogLineIndex;

// The read-only text of the log window (`LogText`) over a LogLineIndex: it asks the
// index only for the lines it shows, so a file of any size shows at once and scrolls smoothly.
// One row per line of the file, no wrapping; click and shift-click select lines, Ctrl+C copies them.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // The most text one copy puts on the clipboard.
    static constexpr qint64 kMaxCopyBytes = 16 * 1024 * 1024;

    explicit LogView(QWidget* parent = nullptr);

    // Shows the index's lines (null: nothing); the view follows it as lines are found.
    void SetIndex(LogLineIndex* index);
    LogLineIndex* Index() const { return mIndex; }
    // True when there is text to show.
    bool HasText() const;

    qint64 FirstVisibleLine() const;
    qint64 VisibleLineCount() const;
    void ScrollToTop();
    void ScrollToEnd();
    void ScrollToLine(qint64 line);

    // Selected lines [first, last]; -1 when none.
    qint64 SelectionStart() const;
    qint64 SelectionEnd() const;
    void SelectLine(qint64 line);
    QString SelectedText() const;
    void Copy();
    // Marks a match (bytes [start, start + length) of the file) and scrolls it into view.
    void ShowMatch(qint64 offset, qint64 length);
    void ClearMatch();

    qint64 PaintCount() const { return mPaintCount; }
    int LineHeight() const;

signals:
    // A screen of lines was painted (benchmarks measure up to here).
    void Painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void mLinesChanged();
    void mUpdateScrollBars();
    qint64 mLineAt(int y) const;
    void mMoveCurrent(qint64 line, bool extend);
    static QString mExpandTabs(const QString& text);

    LogLineIndex* mIndex = nullptr;
    qint64 mAnchor = -1;
    qint64 mCurrent = -1;
    qint64 mMatchOffset = -1;
    qint64 mMatchLength = 0;
    qint64 mMatchLine = -1;
    int mWidest = 0;
    qint64 mPaintCount = 0;
    qint64 mPaintedFirst = -1;
    // A scroll to the end asked for before all lines were found is carried out when they are.
    bool mEndPending = false;
};
