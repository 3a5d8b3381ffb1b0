#pragma once

#include "session/InstrumentSession.h"
#include "ui/MainWindow.h"

#include <memory>

// A main window on a session of its own, as the program makes them: the session first, then the
// window that presents it; the window goes before the session.
class WindowOnSession {
public:
    explicit WindowOnSession(InstrumentSession::DeviceFinder finder)
        : mSession(std::make_unique<InstrumentSession>(std::move(finder))),
          mWindow(std::make_unique<MainWindow>(*mSession)) {}
    ~WindowOnSession() { mWindow.reset(); }
    WindowOnSession(const WindowOnSession&) = delete;
    WindowOnSession& operator=(const WindowOnSession&) = delete;

    MainWindow* Window() const { return mWindow.get(); }
    InstrumentSession& Session() const { return *mSession; }

private:
    std::unique_ptr<InstrumentSession> mSession;
    std::unique_ptr<MainWindow> mWindow;
};
