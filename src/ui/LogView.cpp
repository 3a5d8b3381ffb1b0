#include "ui/LogView.h"

#include "support/LogLineIndex.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kMargin = 4;
constexpr int kTabColumns = 8;
// A line longer than this is shown cut; saving and sending still take all of it.
constexpr qsizetype kMaxShownBytes = 4096;

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont font = QApplication::font();
    font.setPointSize(10);
    setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    mUpdateScrollBars();
}

void LogView::SetIndex(LogLineIndex* index) {
    if (mIndex)
        disconnect(mIndex, nullptr, this, nullptr);
    mIndex = index;
    if (mIndex) {
        connect(mIndex, &LogLineIndex::LinesFound, this, &LogView::mLinesChanged);
        connect(mIndex, &LogLineIndex::Completed, this, &LogView::mLinesChanged);
    }
    mAnchor = mCurrent = -1;
    mPaintedFirst = -1;
    mEndPending = false;
    mWidest = 0;
    ClearMatch();
    mUpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

bool LogView::HasText() const {
    return mIndex && mIndex->IsOpen() && mIndex->Size() > 0;
}

int LogView::LineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

qint64 LogView::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

qint64 LogView::VisibleLineCount() const {
    return std::max(1, viewport()->height() / LineHeight());
}

void LogView::mUpdateScrollBars() {
    const qint64 count = mIndex ? mIndex->LineCount() : 0;
    const qint64 rows = VisibleLineCount();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(int(rows));
    vertical->setRange(0, int(std::clamp<qint64>(count - rows, 0, std::numeric_limits<int>::max())));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 4));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    horizontal->setRange(0, std::max(0, mWidest + 2 * kMargin - viewport()->width()));
}

void LogView::mLinesChanged() {
    const qint64 before = verticalScrollBar()->maximum() + VisibleLineCount();
    mUpdateScrollBars();
    if (mEndPending) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        if (mIndex && mIndex->IsComplete()) {
            mEndPending = false;
            if (mCurrent < 0)
                SelectLine(mIndex->LineCount() - 1);
        }
    }
    // Only lines that came into a screen not yet full change what is shown.
    if (before <= FirstVisibleLine() + VisibleLineCount() || mEndPending || (mIndex && mIndex->IsComplete()))
        viewport()->update();
}

void LogView::ScrollToTop() {
    mEndPending = false;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void LogView::ScrollToEnd() {
    if (!mIndex)
        return;
    mEndPending = !mIndex->IsComplete();
    mUpdateScrollBars(); // the lines found since the last report count too
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
}

void LogView::ScrollToLine(qint64 line) {
    const qint64 first = FirstVisibleLine();
    const qint64 rows = VisibleLineCount();
    if (line >= first && line < first + rows)
        return;
    mUpdateScrollBars();
    mEndPending = false;
    // Brought to the middle of the screen, where the eye looks for it.
    const qint64 top = std::max<qint64>(0, line - rows / 2);
    verticalScrollBar()->setValue(int(std::min<qint64>(top, verticalScrollBar()->maximum())));
}

qint64 LogView::SelectionStart() const {
    return mCurrent < 0 ? -1 : std::min(mAnchor, mCurrent);
}

qint64 LogView::SelectionEnd() const {
    return mCurrent < 0 ? -1 : std::max(mAnchor, mCurrent);
}

void LogView::SelectLine(qint64 line) {
    mMoveCurrent(line, false);
}

void LogView::mMoveCurrent(qint64 line, bool extend) {
    if (!mIndex || mIndex->LineCount() == 0)
        return;
    line = std::clamp<qint64>(line, 0, mIndex->LineCount() - 1);
    mCurrent = line;
    if (!extend || mAnchor < 0)
        mAnchor = line;
    ScrollToLine(line);
    viewport()->update();
}

QString LogView::SelectedText() const {
    if (!mIndex || mCurrent < 0)
        return {};
    QByteArray bytes;
    for (qint64 line = SelectionStart(); line <= SelectionEnd(); ++line) {
        const QByteArrayView text = mIndex->LineBytes(line);
        if (bytes.size() + text.size() + 1 > kMaxCopyBytes)
            break;
        bytes += text;
        bytes += '\n';
    }
    return QString::fromUtf8(bytes);
}

void LogView::Copy() {
    const QString text = SelectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void LogView::ShowMatch(qint64 offset, qint64 length) {
    if (!mIndex)
        return;
    mMatchOffset = offset;
    mMatchLength = length;
    mMatchLine = mIndex->LineOfOffset(offset);
    mMoveCurrent(mMatchLine, false);
    // Bring the match into view sideways too: all of it when it fits, else its start.
    const QByteArrayView line = mIndex->LineBytes(mMatchLine);
    const qint64 column = std::clamp<qint64>(offset - mIndex->LineStart(mMatchLine), 0, line.size());
    const qint64 columnEnd = std::clamp<qint64>(column + length, 0, line.size());
    const int x0 = fontMetrics().horizontalAdvance(mExpandTabs(QString::fromUtf8(line.first(column))));
    const int x1 = fontMetrics().horizontalAdvance(mExpandTabs(QString::fromUtf8(line.first(columnEnd))));
    const int room = viewport()->width() - 2 * kMargin;
    mWidest = std::max(mWidest, x1 + room / 4);
    mUpdateScrollBars();
    QScrollBar* horizontal = horizontalScrollBar();
    if (x0 < horizontal->value() || x1 > horizontal->value() + room)
        horizontal->setValue(x1 - x0 < room ? std::max(0, std::min(x0, x1 - room * 3 / 4)) : x0);
    viewport()->update();
}

void LogView::ClearMatch() {
    mMatchOffset = -1;
    mMatchLength = 0;
    mMatchLine = -1;
    viewport()->update();
}

QString LogView::mExpandTabs(const QString& text) {
    if (!text.contains(QLatin1Char('\t')))
        return text;
    QString expanded;
    expanded.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('\t'))
            expanded += QString(kTabColumns - expanded.size() % kTabColumns, QLatin1Char(' '));
        else
            expanded += c;
    }
    return expanded;
}

qint64 LogView::mLineAt(int y) const {
    return FirstVisibleLine() + std::max(0, y) / LineHeight();
}

void LogView::paintEvent(QPaintEvent*) {
    if (mIndex && FirstVisibleLine() != mPaintedFirst) {
        // Another stretch of the file: the pages of the last one need not stay resident.
        mIndex->ReleasePages();
        mPaintedFirst = FirstVisibleLine();
    }
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const int height = LineHeight();
    const int ascent = fontMetrics().ascent();
    const int left = kMargin - horizontalScrollBar()->value();
    const qint64 count = mIndex ? mIndex->LineCount() : 0;
    const qint64 first = FirstVisibleLine();
    const qint64 rows = viewport()->height() / height + 1;
    const qint64 selectionStart = SelectionStart();
    const qint64 selectionEnd = SelectionEnd();
    int widest = mWidest;
    for (qint64 row = 0; row < rows && first + row < count; ++row) {
        const qint64 line = first + row;
        const int top = int(row) * height;
        const QByteArrayView bytes = mIndex->LineBytes(line);
        const QString text =
            mExpandTabs(QString::fromUtf8(bytes.first(std::min(bytes.size(), kMaxShownBytes))));
        const bool selected = line >= selectionStart && line <= selectionEnd && selectionStart >= 0;
        if (selected)
            painter.fillRect(
                0, top, viewport()->width(), height,
                colours.brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
        const QColor ink = colours.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QRect match;
        if (line == mMatchLine && mMatchLength > 0) {
            const QByteArrayView shown = bytes.first(std::min(bytes.size(), kMaxShownBytes));
            const qint64 column = mMatchOffset - mIndex->LineStart(line);
            const qint64 from = std::clamp<qint64>(column, 0, shown.size());
            const qint64 to = std::clamp<qint64>(column + mMatchLength, 0, shown.size());
            const int x0 = fontMetrics().horizontalAdvance(mExpandTabs(QString::fromUtf8(shown.first(from))));
            const int x1 = fontMetrics().horizontalAdvance(mExpandTabs(QString::fromUtf8(shown.first(to))));
            match = QRect(left + x0, top, std::max(2, x1 - x0), height);
            painter.fillRect(match, QColor(255, 214, 0));
        }
        if (match.isNull()) {
            painter.setPen(ink);
            painter.drawText(left, top + ascent, text);
        } else {
            // The match in dark ink on its own colour, the rest as any line.
            const QRegion row(0, top, viewport()->width(), height);
            painter.setClipRegion(row.subtracted(match));
            painter.setPen(ink);
            painter.drawText(left, top + ascent, text);
            painter.setClipRect(match);
            painter.setPen(QColor(0, 0, 0));
            painter.drawText(left, top + ascent, text);
            painter.setClipping(false);
        }
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    }
    if (widest > mWidest) {
        mWidest = widest;
        mUpdateScrollBars();
    }
    if (hasFocus()) {
        // Where the keyboard is, in either appearance: a frame in the highlight colour.
        painter.setPen(QPen(colours.color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }
    ++mPaintCount;
    emit Painted();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    mUpdateScrollBars();
}

void LogView::scrollContentsBy(int, int) {
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (!mIndex || mIndex->LineCount() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const qint64 current = mCurrent < 0 ? FirstVisibleLine() : mCurrent;
    const qint64 page = std::max<qint64>(1, VisibleLineCount() - 1);
    switch (event->key()) {
    case Qt::Key_Up:
        mMoveCurrent(current - 1, extend);
        break;
    case Qt::Key_Down:
        mMoveCurrent(current + 1, extend);
        break;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(int(std::max<qint64>(0, FirstVisibleLine() - page)));
        mMoveCurrent(current - page, extend);
        break;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(
            int(std::min<qint64>(verticalScrollBar()->maximum(), FirstVisibleLine() + page)));
        mMoveCurrent(current + page, extend);
        break;
    case Qt::Key_Home:
        ScrollToTop();
        mMoveCurrent(0, extend);
        break;
    case Qt::Key_End:
        ScrollToEnd();
        if (mIndex->IsComplete())
            mMoveCurrent(mIndex->LineCount() - 1, extend);
        break;
    default:
        if (event->matches(QKeySequence::Copy)) {
            Copy();
            return;
        }
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && mIndex &&
        mLineAt(int(event->position().y())) < mIndex->LineCount())
        mMoveCurrent(mLineAt(int(event->position().y())), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && mIndex)
        mMoveCurrent(mLineAt(int(event->position().y())), true);
}
