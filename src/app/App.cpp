#include "app/App.h"

#include "app/MenuBars.h"
#include "app/RemoteControl.h"
#include "app/SupplySafety.h"
#include "publish/Publisher.h"
#include "session/InstrumentSession.h"
#include "support/AppSupport.h"
#include "support/Logging.h"
#include "support/Preferences.h"
#include "ui/AboutWindow.h"
#include "ui/CalculationWindow.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/Pictures.h"
#include "ui/PreferencesWindow.h"
#include "ui/Resources.h"
#include "ui/darkModeSavvyLine.h"
#include "ui/licenseWindow.h"
#include "ui/logWindow.h"
#include "ui/warningSplash.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QIcon>
#include <QLockFile>
#include <QScreen>
#include <QSessionManager>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

const QString App::kAlreadyRunning = QStringLiteral("Wrenbox is already running.");
const char App::kSkipAgreementVariable[] = "WRENBOX_TESTING_SKIP_AGREEMENT";

namespace {

const QString kUnhandledError =
    QStringLiteral("Wrenbox has met an error it cannot recover from and must quit. "
                   "The supply output has been switched off.");

QVersionNumber Version() {
    return QVersionNumber::fromString(QStringLiteral(WRENBOX_VERSION));
}

} // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Wrenbox"));
    setApplicationVersion(QStringLiteral(WRENBOX_VERSION));
    setDesktopFileName(QStringLiteral("com.brindlewick.Wrenbox"));
    Resources::Init();
    setWindowIcon(QIcon(Pictures::AboutIcon()));
    SupplySafety::InstallFatalSignalHandlers();
    SupplySafety::InstallExitHandler();
    std::set_terminate([] {
        SupplySafety::TerminateUnhandled([](const QString& text) {
            if (qApp != nullptr && QThread::currentThread() == qApp->thread())
                MessageBox::Show(nullptr, kUnhandledError + QStringLiteral("\n\n") + text);
        });
    });

    connect(this, &QGuiApplication::commitDataRequest, this, &App::mCommitData);
    connect(this, &QCoreApplication::aboutToQuit, this, &App::mAboutToQuit);
}

App::~App() {
    mReleaseWindowsAndSession();
}

void App::mReleaseWindowsAndSession() {
    mMainWindow.reset();
    mCalculationWindow.reset();
    // Its clients go before the session they drive; the publisher tells the broker the session's
    // last state, then "offline".
    mRemote.reset();
    mPublisher.reset();
    mSession.reset();
}

warningSplash* App::Agreement() const {
    return mAgreement;
}

App* App::Instance() {
    return qobject_cast<App*>(QCoreApplication::instance());
}

QString App::kPreferences() {
    return QCoreApplication::translate("App", "Preferences\u2026");
}

int App::MajorVersion() {
    return Version().majorVersion();
}
int App::MinorVersion() {
    return Version().minorVersion();
}
int App::RevisionVersion() {
    return Version().microVersion();
}

QString App::LockFilePath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return QDir(folder).filePath(QStringLiteral("Wrenbox.lock"));
}

int App::Run() {
    mEnding = mEnded = mMainWindowDone = mHandlingError = false;
    // Start-up runs inside the event loop, so that every end (and every error) finds it running.
    QTimer::singleShot(0, this, [this] {
        if (mEnding)
            return;
        if (!Event_Open())
            mEnd(0);
    });
    const int status = exec();
    mReleaseWindowsAndSession();
    Event_Close();
    return status;
}

bool App::Event_Open() {
    auto lock = std::make_unique<QLockFile>(LockFilePath());
    // A copy that runs for days must not look stale; a crashed copy's lock is taken over because
    // its process is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        std::fprintf(stderr, "wrenbox: %s\n", qPrintable(kAlreadyRunning));
        MessageBox::Show(nullptr, kAlreadyRunning);
        return false;
    }
    myMutex = std::move(lock);

    setQuitOnLastWindowClosed(false);
    QFontDatabase::addApplicationFont(QStringLiteral(":/droid-sans-mono/DroidSansMono.ttf"));

    // Logging reads "Enable Logging" and its folder budget from the preferences from here on.
    Preferences::ConnectLogging();
    // A log folder that cannot be made costs the log, not the run: the user is told once.
    const QString loggingOff = Logging::Start(
        [] { return QDir(AppSupport::ApplicationSupport()).filePath(QStringLiteral("Logs")); });
    if (!loggingOff.isEmpty())
        QTimer::singleShot(0, this, [loggingOff] { MessageBox::Show(nullptr, loggingOff); });

    screenLeft.clear();
    screenWidth.clear();
    screenHeight.clear();
    screenTop.clear();
    for (const QScreen* screen : screens()) {
        screenLeft.append(screen->availableGeometry().left());
        screenWidth.append(screen->geometry().width());
        screenHeight.append(screen->geometry().height());
        screenTop.append(screen->geometry().top());
    }

    if (qEnvironmentVariable(kSkipAgreementVariable) == QLatin1String("1")) {
        mAgreementDecided(true);
        return true;
    }
    mAgreement = new warningSplash();
    mAgreement->setAttribute(Qt::WA_DeleteOnClose);
    connect(mAgreement, &warningSplash::Decided, this,
            [this](warningSplash*, bool accepted) { mAgreementDecided(accepted); });
    mAgreement->show();
    return true;
}

void App::Event_Close() {
    if (!myMutex)
        return;
    Logging::Log(QStringLiteral("Finished"));
    myMutex->unlock();
    myMutex.reset();
}

void App::mAgreementDecided(bool accepted) {
    // The agreement is closing: from here a quit request is the main window's to answer.
    mAgreement = nullptr;
    if (!accepted || mEnding) {
        mEnd(0);
        return;
    }
    // The main window opens once the agreement's close has unwound, so that a message box it shows
    // (and a quit request meanwhile) never runs inside that close.
    QTimer::singleShot(0, this, [this] {
        if (mEnding) {
            mEnd(0);
            return;
        }
        mOpenMainWindow();
    });
}

void App::mOpenMainWindow() {
    mSession = SessionFactory ? SessionFactory() : std::make_unique<InstrumentSession>();
    if (mSession)
        mMainWindow =
            MainWindowFactory ? MainWindowFactory(*mSession) : std::make_unique<MainWindow>(*mSession);
    if (!mMainWindow) {
        mEnd(1);
        return;
    }
    if (mEnded)
        return;
    mCalculationWindow = std::make_unique<CalculationWindow>(*mSession);
    mMainWindow->SetCalculationWindow(mCalculationWindow.get());
    QList<MainWindow::ScreenRecord> records;
    for (int i = 0; i < screenLeft.size(); ++i)
        records.append({int(screenLeft[i]), int(screenTop[i]), int(screenWidth[i]), int(screenHeight[i])});
    mMainWindow->SetScreenRecords(records);
    MenuBars::InstallMainMenuBar(*this, *mMainWindow);
    connect(mMainWindow.get(), &MainWindow::Closed, this, &App::mMainWindowClosed);
    mStartRemoteControl();
    mStartPublishing();
    mMainWindow->show();
    MenuBars::InstallCalculationMenuBar(*this, *mCalculationWindow);
    // An edit made less than three seconds before the end is still saved.
    connect(this, &App::AboutToEnd, mCalculationWindow.get(), &CalculationWindow::PrepareToQuit);
}

void App::mStartRemoteControl() {
    mRemote = std::make_unique<RemoteControl>(*mSession, RemoteListen);
    connect(mRemote.get(), &RemoteControl::StateChanged, mMainWindow.get(), &MainWindow::ShowRemoteControl);
    ApplyRemoteControl();
}

void App::ApplyRemoteControl() {
    if (!mRemote)
        return;
    const bool on = !mEnding && (RemoteOnCommandLine || Preferences::RemoteControl());
    QString error;
    if (mRemote->SetOn(on, &error))
        return;
    std::fprintf(stderr, "wrenbox: remote control did not start: %s\n", qPrintable(error));
    QTimer::singleShot(0, this, [error] {
        MessageBox::Show(nullptr, QStringLiteral("Remote control did not start: ") + error);
    });
}

void App::mStartPublishing() {
    mPublisher = std::make_unique<Publisher>(mSession.get());
    connect(mPublisher.get(), &Publisher::StateChanged, mMainWindow.get(),
            [window = mMainWindow.get()](Publisher::State state, const QString& reason) {
                window->ShowPublishing(PublishingMarkOf(state), reason);
            });
    ApplyPublishing();
}

MainWindow::PublishingMark App::PublishingMarkOf(Publisher::State state) {
    using Mark = MainWindow::PublishingMark;
    switch (state) {
    case Publisher::State::Waiting:
        return Mark::Waiting;
    case Publisher::State::Connecting:
        return Mark::Connecting;
    case Publisher::State::Connected:
        return Mark::Publishing;
    case Publisher::State::Unreachable:
        return Mark::Unreachable;
    case Publisher::State::Off:
        break;
    }
    return Mark::Off;
}

void App::ApplyPublishing() {
    if (!mPublisher)
        return;
    PublishOptions options = PublishOptions::FromMap(Preferences::Publishing());
    if (!PublishUrlOnCommandLine.isEmpty()) {
        options.Enabled = true;
        options.Url = PublishUrlOnCommandLine;
    }
    const bool running = mPublisher->CurrentState() != Publisher::State::Off;
    if (!running && !options.Enabled)
        return;
    if (running) {
        // A new rate needs no new connection.
        PublishOptions sameRate = options;
        sameRate.Rate = mPublisher->Options().Rate;
        if (sameRate == mPublisher->Options()) {
            mPublisher->SetRate(options.Rate);
            return;
        }
    }
    QString error;
    if (mPublisher->Start(options, &error))
        return;
    Logging::Log(QStringLiteral("MQTT Publishing did not start: ") + error);
    std::fprintf(stderr, "wrenbox: MQTT publishing did not start: %s\n", qPrintable(error));
    QTimer::singleShot(0, this, [error] {
        MessageBox::Show(nullptr, QStringLiteral("MQTT publishing did not start: ") + error);
    });
}

void App::mMainWindowClosed() {
    mMainWindowDone = true;
    mEnd(0);
}

void App::Quit() {
    if (mEnded)
        return;
    mEnding = true;
    // No client may switch anything on while the window closes.
    ApplyRemoteControl();
    mCloseModalWindows();
    if (mAgreement) {
        mAgreement->close(); // declined: the end follows
        return;
    }
    if (!mMainWindow || mMainWindowDone) {
        mEnd(0);
        return;
    }
    // Once the message boxes' own loops have unwound, the window closes: output off, then Closed.
    QTimer::singleShot(0, this, [this] {
        mCloseModalWindows();
        if (mMainWindow && !mMainWindow->IsClosing() && !mMainWindowDone)
            mMainWindow->close();
    });
}

void App::mCloseModalWindows() {
    // A message box waiting for OK must not hold the end up (nor a signal arriving meanwhile).
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (modal->isVisible())
            modal->hide();
    }
}

void App::mEnd(int status) {
    if (mEnded)
        return;
    mEnded = true;
    mEnding = true;
    ApplyRemoteControl();
    emit AboutToEnd();
    mCloseModalWindows();
    QCoreApplication::exit(status);
}

void App::mAboutToQuit() {
    // Something other than this object stopped the event loop (the platform quitting): the main
    // window still closes in order before the program goes on to its end.
    if (mMainWindow && !mMainWindowDone && !mHandlingError) {
        QEventLoop loop;
        connect(mMainWindow.get(), &MainWindow::Closed, &loop, &QEventLoop::quit);
        QTimer::singleShot(InstrumentSession::kCloseWaitMilliseconds + 1000, &loop, &QEventLoop::quit);
        if (!mMainWindow->IsClosing())
            mMainWindow->close();
        if (!mMainWindowDone)
            loop.exec();
        mMainWindowDone = true;
    }
    if (!mEnded) {
        mEnded = true;
        emit AboutToEnd();
    }
}

void App::mCommitData(QSessionManager&) {
    // The desktop session is ending (logout, shutdown): the same orderly path as Quit.
    Quit();
}

bool App::_EditPreferences_Action() {
    for (QWidget* w : topLevelWidgets()) {
        if (auto* preferences = qobject_cast<PreferencesWindow*>(w)) {
            preferences->show();
            preferences->raise();
            preferences->activateWindow();
            return true;
        }
    }
    auto* preferences = new PreferencesWindow(mMainWindow.get());
    MenuBars::AddQuit(*this, preferences);
    connect(preferences, &PreferencesWindow::RemoteControlChanged, this, &App::ApplyRemoteControl);
    connect(preferences, &PreferencesWindow::PublishingChanged, this, &App::ApplyPublishing);
    preferences->show();
    return true;
}

bool App::_HelpAboutWrenbox_Action() {
    for (QWidget* w : topLevelWidgets()) {
        if (auto* about = qobject_cast<AboutWindow*>(w)) {
            about->show();
            about->raise();
            about->activateWindow();
            return true;
        }
    }
    auto* about = new AboutWindow(mMainWindow.get());
    MenuBars::AddQuit(*this, about);
    connect(about, &AboutWindow::LicenseWindowOpened, this,
            [this](AboutWindow*, licenseWindow* licences) { MenuBars::AddQuit(*this, licences); });
    about->show();
    return true;
}

bool App::_logMenu_Action(MainWindow* window) {
    if (!LogWindowOpener)
        return false;
    LogWindowOpener(window);
    MenuBars::AddQuit(*this, logWindow::Find());
    return true;
}

bool App::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        UnhandledException(e, QStringLiteral("App.notify"));
    } catch (...) {
        UnhandledException(std::runtime_error("an exception of unknown type"), QStringLiteral("App.notify"));
    }
    return false;
}

void App::UnhandledException(const std::exception& error, const QString& caughtIn) {
    if (mHandlingError)
        return;
    mHandlingError = true;
    Logging::Log(error, caughtIn, QString());
    const bool portOpen = SupplySafety::AnyPortOpen();
    const bool answered = SupplySafety::SwitchOutputOff();
    if (!portOpen)
        Logging::Log(QStringLiteral("Output Off Before The End: No Port Open"));
    else
        Logging::Log(answered ? QStringLiteral("Output Off Before The End: Answered")
                              : QStringLiteral("Output Off Before The End: No Answer"));
    const QString text = Logging::TypeName(error) + QStringLiteral(": ") + QString::fromUtf8(error.what());
    std::fprintf(stderr, "wrenbox: unhandled error: %s\n", qPrintable(text));
    if (!mEnding)
        MessageBox::Show(nullptr, kUnhandledError + QStringLiteral("\n\n") + text);
    mEnding = true;
    mEnded = true;
    emit AboutToEnd();
    QCoreApplication::exit(1);
}

bool App::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange)
        AppearanceChanged();
    return QApplication::event(event);
}

void App::AppearanceChanged() {
    for (QWidget* window : topLevelWidgets()) {
        for (darkModeSavvyLine* line : window->findChildren<darkModeSavvyLine*>()) {
            line->setColor();
            line->update();
        }
    }
}
