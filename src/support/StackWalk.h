#pragma once

#include <QList>
#include <QString>

// The calling thread's stack frames with readable names, for the error form of Logging::Log.
// Platform-specific: backtrace() and the C++ runtime's demangler where they exist, nothing elsewhere.
class StackWalk {
public:
    struct Frame {
        QString mName;
        QString mModule; // file name of the binary holding the frame
    };

    // The caller's frames, innermost first, beginning with the caller of Frames itself.
    static QList<Frame> Frames();
    // The readable form of a mangled C++ name, or the name itself when it is not one.
    static QString Demangle(const char* name);
    // In a terminate handler the stack has not been unwound: the handler's own frames come first,
    // then the runtime's terminate and throw machinery, then the frame that threw. Removes all but
    // the latter and its callers; a stack without that machinery is left alone.
    static void DropTerminateHandlerFrames(QList<Frame>& frames);
};
