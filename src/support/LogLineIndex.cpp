#include "support/LogLineIndex.h"

#include <QByteArrayMatcher>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#endif

namespace {

constexpr qint64 kChunk = 4 * 1024 * 1024;
// How often the indexing thread tells the view about the lines it found.
constexpr qint64 kReportMSecs = 100;

char mFoldByte(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

QByteArray mFold(QByteArray bytes) {
    char* data = bytes.data();
    for (qsizetype i = 0, n = bytes.size(); i < n; ++i)
        data[i] = mFoldByte(data[i]);
    return bytes;
}

using Reader = std::function<QByteArray(qint64 offset, qint64 length)>;

struct Search {
    Reader mRead;
    qint64 mSize = 0;
    QByteArray mNeedle; // folded
    const std::atomic<bool>* mCancel = nullptr;

    bool mCancelled() const { return mCancel && mCancel->load(); }

    // The first match starting in [begin, end).
    qint64 Forward(qint64 begin, qint64 end) const {
        const qint64 n = mNeedle.size();
        const QByteArrayMatcher matcher(mNeedle);
        for (qint64 pos = begin; pos < end; pos += kChunk) {
            if (mCancelled())
                return -1;
            const qint64 length = std::min(std::min(kChunk, end - pos) + n - 1, mSize - pos);
            const QByteArray piece = mFold(mRead(pos, length));
            const qsizetype at = matcher.indexIn(piece);
            if (at >= 0)
                return pos + at < end ? pos + at : -1;
        }
        return -1;
    }

    // The last match starting in [begin, end).
    qint64 Backward(qint64 begin, qint64 end) const {
        const qint64 n = mNeedle.size();
        for (qint64 pos = end; pos > begin;) {
            if (mCancelled())
                return -1;
            const qint64 start = std::max(begin, pos - kChunk);
            const qint64 length = std::min(pos - start + n - 1, mSize - start);
            const QByteArray piece = mFold(mRead(start, length));
            const qsizetype at = piece.lastIndexOf(mNeedle, pos - start - 1);
            if (at >= 0)
                return start + at;
            pos = start;
        }
        return -1;
    }

    qint64 Find(qint64 from, bool forward) const {
        if (mNeedle.isEmpty() || mSize <= 0)
            return -1;
        from = std::clamp<qint64>(from, 0, mSize);
        if (forward) {
            const qint64 found = Forward(from, mSize);
            return found >= 0 || mCancelled() ? found : Forward(0, from);
        }
        const qint64 found = Backward(0, from);
        return found >= 0 || mCancelled() ? found : Backward(from, mSize);
    }
};

} // namespace

LogLineIndex::LogLineIndex(QObject* parent) : QObject(parent) {}

LogLineIndex::~LogLineIndex() {
    Close();
}

bool LogLineIndex::Open(const QString& path) {
    Close();
    mPath = path;
    mFile.setFileName(path);
    if (!mFile.open(QIODevice::ReadOnly)) {
        mError = mFile.errorString();
        return false;
    }
    mSize = mFile.size();
    if (mSize > 0) {
        mData = reinterpret_cast<const char*>(mFile.map(0, mSize));
        if (!mData) {
            mError = mFile.errorString();
            mFile.close();
            mSize = 0;
            return false;
        }
#ifdef Q_OS_UNIX
        ::madvise(const_cast<char*>(mData), size_t(mSize), MADV_RANDOM);
#endif
    }
    mOpen = true;
    mNotes.assign(1, 0);
    mNotes.reserve(size_t(std::min<qint64>(mSize / (kStep * 40) + 16, 1 << 20)));
    mLineCount = 0;
    mComplete = false;
    mCancel = false;
    const quint64 generation = ++mGeneration;
    mThread = QThread::create([this, generation] { mScan(generation); });
    mThread->setObjectName(QStringLiteral("LogLineIndex"));
    mThread->start(QThread::LowPriority);
    return true;
}

void LogLineIndex::Close() {
    mCancel = true;
    if (mThread) {
        mThread->wait();
        delete mThread;
        mThread = nullptr;
    }
    ++mGeneration; // reports of the old file still queued are ignored
    if (mData)
        mFile.unmap(reinterpret_cast<uchar*>(const_cast<char*>(mData)));
    mData = nullptr;
    mFile.close();
    mOpen = false;
    mSize = 0;
    mError.clear();
    mLineCount = 0;
    mComplete = false;
    std::lock_guard<std::mutex> lock(mNotesLock);
    mNotes.clear();
}

void LogLineIndex::ReleasePages() {
#ifdef Q_OS_UNIX
    if (mData)
        ::madvise(const_cast<char*>(mData), size_t(mSize), MADV_DONTNEED);
#endif
}

bool LogLineIndex::WaitForComplete(int msecs) {
    if (!mThread)
        return true;
    return msecs < 0 ? mThread->wait() : mThread->wait(QDeadlineTimer(msecs));
}

// Runs on the indexing thread. Reads the file rather than the mapping, so the pages it passes over
// stay out of the process's resident memory.
void LogLineIndex::mScan(quint64 generation) {
    QFile file(mPath);
    qint64 count = 0;
    bool lastWasLineFeed = true;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray buffer(qsizetype(std::min(kChunk, std::max<qint64>(mSize, 1))), Qt::Uninitialized);
        QElapsedTimer sinceReport;
        sinceReport.start();
        std::vector<qint64> found;
        for (qint64 pos = 0; pos < mSize && !mCancel.load();) {
            const qint64 got = file.read(buffer.data(), std::min<qint64>(buffer.size(), mSize - pos));
            if (got <= 0)
                break; // the file was cut short meanwhile: show what there is
            const char* data = buffer.constData();
            const char* end = data + got;
            for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))));
                 ++p) {
                ++count;
                if (count % kStep == 0)
                    found.push_back(pos + (p - data) + 1);
            }
            lastWasLineFeed = data[got - 1] == '\n';
            pos += got;
            {
                std::lock_guard<std::mutex> lock(mNotesLock);
                mNotes.insert(mNotes.end(), found.begin(), found.end());
            }
            found.clear();
            mLineCount.store(count);
            if (sinceReport.elapsed() >= kReportMSecs) {
                mReport(generation, count, false);
                sinceReport.restart();
            }
        }
    }
    if (mCancel.load())
        return;
    if (!lastWasLineFeed)
        ++count;
    mLineCount.store(count);
    mComplete.store(true);
    mReport(generation, count, true);
}

void LogLineIndex::mReport(quint64 generation, qint64 count, bool complete) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, count, complete] {
            if (generation != mGeneration)
                return;
            if (complete)
                emit Completed(count);
            else
                emit LinesFound(count);
        },
        Qt::QueuedConnection);
}

qint64 LogLineIndex::mSkipLines(qint64 offset, qint64 lines) const {
    for (qint64 i = 0; i < lines && offset < mSize; ++i) {
        const void* feed = std::memchr(mData + offset, '\n', size_t(mSize - offset));
        offset = feed ? (static_cast<const char*>(feed) - mData) + 1 : mSize;
    }
    return offset;
}

qint64 LogLineIndex::LineStart(qint64 line) const {
    if (line <= 0 || !mData)
        return 0;
    if (line >= LineCount())
        return mSize;
    qint64 note;
    {
        std::lock_guard<std::mutex> lock(mNotesLock);
        note = mNotes.at(size_t(line / kStep));
    }
    return mSkipLines(note, line % kStep);
}

QByteArrayView LogLineIndex::LineBytes(qint64 line) const {
    if (line < 0 || line >= LineCount() || !mData)
        return {};
    const qint64 start = LineStart(line);
    const void* feed = std::memchr(mData + start, '\n', size_t(mSize - start));
    qint64 end = feed ? static_cast<const char*>(feed) - mData : mSize;
    if (end > start && mData[end - 1] == '\r')
        --end;
    return QByteArrayView(mData + start, end - start);
}

QString LogLineIndex::Line(qint64 line) const {
    return QString::fromUtf8(LineBytes(line));
}

qint64 LogLineIndex::LineOfOffset(qint64 offset) const {
    if (!mData || offset <= 0)
        return 0;
    offset = std::min(offset, mSize);
    qint64 noteIndex;
    qint64 note;
    {
        std::lock_guard<std::mutex> lock(mNotesLock);
        const auto after = std::upper_bound(mNotes.begin(), mNotes.end(), offset);
        noteIndex = qint64(after - mNotes.begin()) - 1;
        note = mNotes.at(size_t(noteIndex));
    }
    qint64 line = noteIndex * kStep;
    for (qint64 pos = note; pos < offset;) {
        const void* feed = std::memchr(mData + pos, '\n', size_t(offset - pos));
        if (!feed)
            break;
        ++line;
        pos = (static_cast<const char*>(feed) - mData) + 1;
    }
    return std::min(line, std::max<qint64>(LineCount() - 1, 0));
}

qint64 LogLineIndex::Find(const QString& text, qint64 from, bool forward,
                          const std::atomic<bool>* cancel) const {
    if (!mOpen)
        return -1;
    auto file = std::make_shared<QFile>(mPath);
    if (!file->open(QIODevice::ReadOnly))
        return -1;
    Search search;
    search.mSize = mSize;
    search.mNeedle = mFold(text.toUtf8());
    search.mCancel = cancel;
    search.mRead = [file](qint64 offset, qint64 length) {
        if (!file->seek(offset))
            return QByteArray();
        return file->read(length);
    };
    return search.Find(from, forward);
}

qint64 LogLineIndex::FindIn(QByteArrayView data, const QString& text, qint64 from, bool forward) {
    Search search;
    search.mSize = data.size();
    search.mNeedle = mFold(text.toUtf8());
    search.mRead = [data](qint64 offset, qint64 length) { return data.sliced(offset, length).toByteArray(); };
    return search.Find(from, forward);
}
