#include "support/StackWalk.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <cxxabi.h>
#include <iterator>
#include <memory>

#if defined(__GLIBC__) || defined(Q_OS_MACOS)
#include <execinfo.h>
#define WRENBOX_HAVE_BACKTRACE 1
#endif

namespace {

// The C++ runtime's libraries, whose frames sit between a throw and a terminate handler.
bool mIsRuntimeFrame(const StackWalk::Frame& frame) {
    static const char* const runtimeLibraries[] = {"libstdc++", "libc++abi", "libc++",
                                                   "libgcc_s",  "libasan",   "libubsan"};
    for (const char* library : runtimeLibraries) {
        if (frame.mModule.startsWith(QLatin1String(library)))
            return true;
    }
    return frame.mName.startsWith(QLatin1String("__cxa_")) ||
           frame.mName == QLatin1String("std::terminate()");
}

} // namespace

QString StackWalk::Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
    return QString::fromUtf8(name);
}

[[gnu::noinline]] QList<StackWalk::Frame> StackWalk::Frames() {
    QList<Frame> frames;
#ifdef WRENBOX_HAVE_BACKTRACE
    void* addresses[128];
    const int count = backtrace(addresses, int(std::size(addresses)));
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(addresses, count), &std::free);
    if (!symbols)
        return frames;
    // The walk starts in backtrace itself or, under a sanitizer, in its interceptor: begin at the
    // frame that this function returns to.
    int first = 1;
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == __builtin_return_address(0)) {
            first = i;
            break;
        }
    }
    for (int i = first; i < count; ++i) {
        const QString entry = QString::fromUtf8(symbols.get()[i]);
        Frame frame;
        frame.mName = entry;
#ifdef Q_OS_MACOS
        // "3   binary   0x0000000100003f2c _ZN3Foo3barEv + 28"
        const QStringList parts = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 6) {
            frame.mModule = parts.at(1);
            frame.mName = Demangle(parts.at(3).toUtf8().constData());
        }
#else
        // "/path/binary(_ZN3Foo3barEv+0x1c) [0x55d0c1d4a2f1]", the name may be missing
        const qsizetype open = entry.indexOf(QLatin1Char('('));
        if (open >= 0) {
            frame.mModule = QFileInfo(entry.left(open)).fileName();
            const qsizetype plus = entry.indexOf(QLatin1Char('+'), open + 1);
            if (plus > open + 1)
                frame.mName = Demangle(entry.mid(open + 1, plus - open - 1).toUtf8().constData());
        }
#endif
        frames.append(frame);
    }
#endif
    return frames;
}

void StackWalk::DropTerminateHandlerFrames(QList<Frame>& frames) {
    constexpr qsizetype kHandlerDepth = 8;
    for (qsizetype i = 0; i < frames.size() && i < kHandlerDepth; ++i) {
        if (!mIsRuntimeFrame(frames.at(i)))
            continue;
        qsizetype end = i;
        while (end < frames.size() && mIsRuntimeFrame(frames.at(end)))
            ++end;
        if (end - i >= 2 && end < frames.size()) {
            frames.remove(0, end);
            return;
        }
        i = end;
    }
}
