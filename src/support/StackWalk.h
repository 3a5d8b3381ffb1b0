#pragma once

#include <QList>
#include <QString>

#include <exception>

// The calling thread's stack frames with readable names, for the error form of Logging::Log.
// Platform-specific: backtrace() and the C++ runtime's demangler where they exist, nothing elsewhere.
//
// Where the runtime allows it, every throw also records the return addresses of the stack it was
// thrown from (a few recent throws per thread, no names, no allocation), so that an error caught far
// from its origin can still be logged with the frames of the throw.
class StackWalk {
public:
    struct Frame {
        QString mName;
        QString mModule; // file name of the binary holding the frame
    };
    // How many of a thread's latest throws are remembered.
    static constexpr int kRecordedThrows = 8;

    // The caller's frames, innermost first, beginning with the caller of Frames itself.
    static QList<Frame> Frames();
    // The frames of the throw of `error` on this thread, innermost first, beginning with the
    // function that threw; empty when that throw was not recorded (not thrown, or thrown on another
    // thread, or too many throws ago).
    static QList<Frame> ThrowFrames(const std::exception& error);
    // The frames of the most recent throw on this thread, whatever was thrown; empty when none.
    static QList<Frame> LastThrowFrames();
    // Whether throws are being recorded in this program.
    static bool RecordsThrows();
    // The readable form of a mangled C++ name, or the name itself when it is not one.
    static QString Demangle(const char* name);
    // In a terminate handler the stack has not been unwound: the handler's own frames come first,
    // then the runtime's terminate and throw machinery, then the frame that threw. Removes all but
    // the latter and its callers; a stack without that machinery is left alone.
    static void DropTerminateHandlerFrames(QList<Frame>& frames);
};
