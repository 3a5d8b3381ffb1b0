// The log window's line index over any bytes: lines of megabytes, no line end at all, carriage
// returns, NUL bytes. Whatever the bytes, indexing finishes, the lines tile the file in order
// (each starts where its number says, holds no line feed and is the file's own bytes), every start
// maps back to its line, and a find of a piece of the file finds it.
#include "FuzzSupport.h"
#include "support/LogLineIndex.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// An ASCII run of letters and digits from the middle of the input, for the find.
QByteArray PieceOf(const QByteArray& bytes) {
    const qsizetype middle = bytes.size() / 2;
    qsizetype start = middle;
    while (start < bytes.size() && !std::isalnum(static_cast<unsigned char>(bytes[start])))
        ++start;
    qsizetype end = start;
    while (end < bytes.size() && end - start < 12 && std::isalnum(static_cast<unsigned char>(bytes[end])))
        ++end;
    return bytes.mid(start, end - start);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QDir(FuzzSupport::ScratchFolder()).filePath(QStringLiteral("2026-01-01.log"));
    {
        QFile file(path);
        FuzzSupport::Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file");
        FuzzSupport::Check(file.write(bytes) == bytes.size(), "scratch write");
    }
    LogLineIndex index;
    if (!index.Open(path)) {
        FuzzSupport::Check(bytes.isEmpty(), "a readable file was refused", index.ErrorString());
        return 0;
    }
    FuzzSupport::Check(index.WaitForComplete(20000), "indexing did not finish");
    FuzzSupport::Check(index.Size() == bytes.size(), "size differs from the file's");
    const qint64 lines = index.LineCount();
    FuzzSupport::Check(lines >= 0 && lines <= bytes.size() + 1, "line count out of range");
    FuzzSupport::Check(index.LineStart(lines) == index.Size(),
                       "the line past the last does not start at the end");
    const qint64 checked = std::min<qint64>(lines, 2000);
    qint64 previous = -1;
    for (qint64 line = 0; line < checked; ++line) {
        const qint64 start = index.LineStart(line);
        FuzzSupport::Check(start > previous && start <= index.Size(), "line starts out of order");
        const QByteArrayView text = index.LineBytes(line);
        const QByteArray copy = text.toByteArray();
        FuzzSupport::Check(!copy.contains('\n'), "a line holds a line feed");
        FuzzSupport::Check(copy == bytes.mid(start, copy.size()), "a line is not the file's bytes");
        FuzzSupport::Check(index.LineOfOffset(start) == line, "a line's start maps to another line");
        previous = start;
    }
    const QByteArray piece = PieceOf(bytes);
    if (!piece.isEmpty())
        FuzzSupport::Check(LogLineIndex::FindIn(QByteArrayView(bytes), QString::fromLatin1(piece), 0, true) >=
                               0,
                           "a piece of the file is not found", QString::fromLatin1(piece));
    return 0;
}
