#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

// The lines of one log file as it was when opened, without reading it into memory: the file is
// mapped, and a background thread notes where every kStep-th line starts, so that any line is found
// by a short scan from the nearest note. A view asks only for the lines it shows; a day file of
// hundreds of megabytes costs a few megabytes of notes. Lines are the file's bytes between line
// feeds; a last line without a line feed counts too.
class LogLineIndex : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kStep = 128;

    explicit LogLineIndex(QObject* parent = nullptr);
    ~LogLineIndex() override;
    LogLineIndex(const LogLineIndex&) = delete;
    LogLineIndex& operator=(const LogLineIndex&) = delete;

    // Maps the file's present bytes and starts indexing them in the background; bytes added later
    // are not part of it. False, with ErrorString, when the file cannot be read.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return mOpen; }
    QString FilePath() const { return mPath; }
    QString ErrorString() const { return mError; }
    // The bytes shown: the file's size when it was opened.
    qint64 Size() const { return mSize; }

    // All the bytes shown, through the mapping (pages are read as they are touched).
    QByteArrayView Bytes() const { return QByteArrayView(mData, mData ? mSize : 0); }

    // Lets go of the mapped pages touched so far; they stay in the page cache and come back when
    // touched again. A fault maps a whole folio of the page cache (up to megabytes for a file
    // written in large pieces), so a view that jumps about calls this to keep the resident set at
    // what it shows.
    void ReleasePages();

    // Lines found so far; final once IsComplete.
    qint64 LineCount() const { return mLineCount.load(); }
    bool IsComplete() const { return mComplete.load(); }
    // Waits until indexing has finished (benchmarks, tests); false on timeout.
    bool WaitForComplete(int msecs = -1);

    // A line's bytes without its line feed (nor a carriage return before it); empty past the end.
    QByteArrayView LineBytes(qint64 line) const;
    QString Line(qint64 line) const;
    // Byte offset where a line starts; Size() past the last line.
    qint64 LineStart(qint64 line) const;
    // The line holding a byte offset, among the lines indexed so far.
    qint64 LineOfOffset(qint64 offset) const;

    // Where text next occurs from byte offset `from` (forward: at or after it; backward: starting
    // before it), wrapping around the end; -1 when nowhere or cancelled. ASCII letters match
    // without regard to case. Reads the file in pieces rather than through the mapping, so a search
    // over the whole file adds no resident memory; safe to call from another thread while open.
    qint64 Find(const QString& text, qint64 from, bool forward,
                const std::atomic<bool>* cancel = nullptr) const;
    // The same over bytes in memory (the pure part, for tests).
    static qint64 FindIn(QByteArrayView data, const QString& text, qint64 from, bool forward);

signals:
    // More lines were indexed (while indexing, a few times a second).
    void LinesFound(qint64 count);
    void Completed(qint64 count);

private:
    void mScan(quint64 generation);
    void mReport(quint64 generation, qint64 count, bool complete);
    qint64 mSkipLines(qint64 offset, qint64 lines) const;

    QString mPath;
    QString mError;
    bool mOpen = false;
    qint64 mSize = 0;
    QFile mFile;
    const char* mData = nullptr;

    std::atomic<qint64> mLineCount{0};
    std::atomic<bool> mComplete{false};
    std::atomic<bool> mCancel{false};
    quint64 mGeneration = 0;
    QThread* mThread = nullptr;
    // Start of line k * kStep at index k; appended by the indexing thread.
    mutable std::mutex mNotesLock;
    std::vector<qint64> mNotes;
};
