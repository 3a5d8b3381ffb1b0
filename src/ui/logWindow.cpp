/*
 * A main window that lists a folder's day files in a combo box and shows the chosen one through a
 * LogView backed by a LogLineIndex; the index reports its progress through signals into
 * mIndexProgress. Find runs LogLineIndex::Find on a QThread and posts the result back to the GUI
 * thread, where a generation counter drops stale answers. A match beyond the lines indexed so far
 * waits in mPendingMatch until indexing completes. Save copies the file on a thread parented to
 * the application, and Send Email uses xdg-email with the file attached, or else a mailto URL
 * holding the newest lines. Any running search is stopped before the index is closed or another
 * file is opened.
 */
#include "ui/logWindow.h"

#include "support/AppSupport.h"
#include "support/LogFolder.h"
#include "support/LogMail.h"
#include "ui/LogView.h"
#include "ui/MessageBox.h"
#include "ui/ScreenFit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

// Row 0 of the pop-up is this placeholder. Index 0 means "no file" to PopupMenu1_Change, Reload
// and mUpdateState.
QString logWindow::kInitialRow() {
    return tr("Select Log by Date:");
}

namespace {

// Content size of the window as the Part gives it, the menu bar not included.
constexpr int kWidth = 500;
constexpr int kHeight = 500;
// The constructor adds the menu bar's height to the minimum height but not to the minimum width.
constexpr int kMinimumWidth = 442;
constexpr int kMinimumHeight = 473;
// Height of the row the find bar takes above the text when it is shown; the bar itself is drawn 4
// pixels shorter than that row.
constexpr int kFindBarHeight = 30;

// Lets Escape close the find bar and Shift+Return search backwards.
class FindLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Both hooks are optional; when one is unset, its key falls through to QLineEdit's own
    // handling.
    std::function<void()> mOnEscape;
    std::function<void()> mOnShiftReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && mOnEscape) {
            mOnEscape();
            return;
        }
        // Plain Return is left to QLineEdit, whose returnPressed the window connects to FindNext;
        // only Shift+Return is taken here.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & Qt::ShiftModifier) && mOnShiftReturn) {
            mOnShiftReturn();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

// Every child is created and positioned by hand, and only the find bar uses a layout; mLayout
// places the rest, so it must run after all of them exist.
logWindow::logWindow(int x, int y, const QString& folder) {
    setWindowTitle(tr("Wrenbox Log"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // An empty folder argument falls back to LogFolder::DefaultPath.
    logFolder = folder.isEmpty() ? LogFolder::DefaultPath() : folder;

    auto* content = new QWidget(this);
    setCentralWidget(content);

    PopupMenu1 = new QComboBox(content);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ReloadButton = new QPushButton(tr("Reload"), content);
    ReloadButton->setObjectName(QStringLiteral("ReloadButton"));
    ReloadButton->setToolTip(tr("Show the lines written since this day was chosen"));

    FindBar = new QWidget(content);
    FindBar->setObjectName(QStringLiteral("FindBar"));
    auto* findField = new FindLineEdit(FindBar);
    FindField = findField;
    FindField->setPlaceholderText(tr("Find in this log"));
    FindField->setClearButtonEnabled(true);
    FindField->setAccessibleName(tr("Find in this log"));
    // Every child widget the field has at this point, including the clear button, gets the
    // accessible name "Clear".
    for (QWidget* clear : FindField->findChildren<QWidget*>())
        clear->setAccessibleName(tr("Clear"));
    auto* previous = new QPushButton(tr("Previous"), FindBar);
    auto* next = new QPushButton(tr("Next"), FindBar);
    FindStatus = new QLabel(FindBar);
    auto* done = new QToolButton(FindBar);
    done->setText(tr("Done"));
    auto* findLayout = new QHBoxLayout(FindBar);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(FindField, 1);
    findLayout->addWidget(previous);
    findLayout->addWidget(next);
    findLayout->addWidget(FindStatus);
    findLayout->addWidget(done);
    // The find bar starts hidden, and mLayout gives it a row only while it is visible.
    FindBar->hide();

    LogText = new LogView(content);
    LogText->setObjectName(QStringLiteral("LogText"));
    emailButton = new QPushButton(tr("Send Email"), content);
    emailButton->setObjectName(QStringLiteral("emailButton"));
    // The button stays disabled until a file is shown; mUpdateState keeps it in step with
    // LogText->HasText().
    emailButton->setEnabled(false);
    StatusLabel = new QLabel(content);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    mBuildMenus();
    // A native menu bar takes no room in the window, so only a widget menu bar adds its height.
    // For example, a 24-pixel bar gives a 500 x 524 window with a 442 x 497 minimum.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    resize(kWidth, kHeight + menuHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight + menuHeight);
    // The window opens offset from the point the caller passes, not placed at it.
    move(x + 20, y + 75);
    mySystem = AppSupport::GetPlatform();

    // The pop-up is filled before currentIndexChanged is connected, and mFillPopup blocks signals
    // anyway, so building the window opens no file.
    mFillPopup(QString());
    connect(PopupMenu1, &QComboBox::currentIndexChanged, this, &logWindow::PopupMenu1_Change);
    connect(ReloadButton, &QPushButton::clicked, this, &logWindow::Reload);
    connect(emailButton, &QPushButton::clicked, this, &logWindow::SendEmail);
    // Partial and final indexing progress both go to the same handler, which checks IsComplete
    // itself.
    connect(&mIndex, &LogLineIndex::LinesFound, this, &logWindow::mIndexProgress);
    connect(&mIndex, &LogLineIndex::Completed, this, &logWindow::mIndexProgress);
    connect(FindField, &QLineEdit::returnPressed, this, &logWindow::FindNext);
    findField->mOnShiftReturn = [this] { FindPrevious(); };
    findField->mOnEscape = [this] {
        FindBar->hide();
        mLayout();
        LogText->setFocus();
    };
    connect(next, &QPushButton::clicked, this, &logWindow::FindNext);
    connect(previous, &QPushButton::clicked, this, &logWindow::FindPrevious);
    // Done reuses the Escape handler, so both close the bar, relayout and return focus to the text
    // the same way.
    connect(done, &QToolButton::clicked, this, [findField] { findField->mOnEscape(); });
    // The indexing thread must not outlive the application's end.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        mStopFind();
        mIndex.Close();
    });
    mLayout();
    mUpdateState();
}

// The search thread is stopped first because it reads mIndex, and the view is detached before the
// index closes, so the view never holds a pointer to a closed index.
logWindow::~logWindow() {
    mStopFind();
    LogText->SetIndex(nullptr);
    mIndex.Close();
}

// Only a visible logWindow counts; a hidden one is skipped, so ShowLogWindow will then create
// another.
logWindow* logWindow::Find() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<logWindow*>(widget);
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

logWindow* logWindow::ShowLogWindow(QWidget* mainWindow) {
    if (logWindow* open = Find()) {
        if (open->isMinimized())
            open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    // The origin is the top left of the main window's screen, or of the primary screen, or (0, 0)
    // when there is no screen; the constructor adds 20 and 75 to it.
    QScreen* screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    auto* window = new logWindow(origin.x(), origin.y());
    // The window frees itself on close, and the returned pointer must not be used after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void logWindow::mBuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    SaveAction = file->addAction(tr("&Save..."), this, &logWindow::doSave);
    SaveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // F5, not Ctrl+R: Ctrl+R rescans the ports in the main window.
    ReloadAction = file->addAction(tr("&Reload"), this, &logWindow::Reload);
    ReloadAction->setShortcut(QKeySequence(Qt::Key_F5));
    file->addSeparator();
    CloseAction = file->addAction(tr("&Close"), this, &QWidget::close);
    CloseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    // Copy is handed to LogView, which owns the selection.
    QAction* copy = edit->addAction(tr("&Copy"), this, [this] { LogText->Copy(); });
    copy->setShortcut(QKeySequence::Copy);
    edit->addSeparator();
    FindAction = edit->addAction(tr("&Find..."), this, &logWindow::ShowFindBar);
    FindAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    QAction* next = edit->addAction(tr("Find &Next"), this, &logWindow::FindNext);
    next->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_G), QKeySequence(Qt::Key_F3)});
    QAction* previous = edit->addAction(tr("Find &Previous"), this, &logWindow::FindPrevious);
    previous->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), QKeySequence(Qt::SHIFT | Qt::Key_F3)});
}

// The Part's positions, anchored as it says: the pop-up top left, the text on all four sides, the
// button bottom left. The find bar, when shown, takes a row above the text.
void logWindow::mLayout() {
    QWidget* content = centralWidget();
    const int width = content->width();
    const int height = content->height();
    const int rowHeight = std::max(20, PopupMenu1->sizeHint().height());
    // Both top-row controls are centred on y = 30. A 20-pixel combo box spans 20 to 40, and a
    // taller size hint grows it evenly up and down.
    PopupMenu1->setGeometry(108, 30 - rowHeight / 2, 283, rowHeight);
    const int reloadHeight = std::max(22, ReloadButton->sizeHint().height());
    ReloadButton->setGeometry(399, 30 - reloadHeight / 2, 81, reloadHeight);
    // When the find bar is shown, the text moves down 30 and loses 30 in height, so its bottom
    // stays at height - 52. With 500 pixels of content, the text spans 60 to 448 without the bar
    // and 90 to 448 with it.
    int textTop = 60;
    if (FindBar->isVisibleTo(this)) {
        FindBar->setGeometry(20, 56, width - 40, kFindBarHeight - 4);
        textTop += kFindBarHeight;
    }
    LogText->setGeometry(20, textTop, width - 40, height - 112 - (textTop - 60));
    const int buttonHeight = std::max(20, emailButton->sizeHint().height());
    // The email button is centred on height - 30, with the status label to its right, and the
    // label's width is clamped at 0 in narrow windows.
    emailButton->setGeometry(190, height - 30 - buttonHeight / 2, 120, buttonHeight);
    StatusLabel->setGeometry(320, height - 40, std::max(0, width - 340), 20);
}

void logWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    mLayout();
}

void logWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The window is fitted to the screen on the first show only, so a later show keeps its size
    // and place.
    if (mOpened)
        return;
    mOpened = true;
    FitWindowToScreen(this);
}

void logWindow::closeEvent(QCloseEvent* event) {
    // Closing stops a running search but not a save, whose thread belongs to the application.
    mStopFind();
    QMainWindow::closeEvent(event);
}

void logWindow::mFillPopup(const QString& keep) {
    // Signals are blocked so that clearing and refilling do not run PopupMenu1_Change; the caller
    // decides what to show.
    const QSignalBlocker blocker(PopupMenu1);
    PopupMenu1->clear();
    PopupMenu1->addItem(kInitialRow());
    for (const LogFolder::Entry& entry : LogFolder::List(logFolder))
        PopupMenu1->addItem(entry.mName, entry.mFileName);
    // findData gives -1 when the kept file is no longer listed, and max turns that into row 0, the
    // placeholder; Reload detects this case.
    const int row = keep.isEmpty() ? 0 : PopupMenu1->findData(keep);
    PopupMenu1->setCurrentIndex(std::max(0, row));
}

QString logWindow::ShownFile() const {
    return mShownFile;
}

void logWindow::PopupMenu1_Change() {
    // The placeholder row maps to an empty name, which mShowFile treats as "show nothing".
    const QString fileName =
        PopupMenu1->currentIndex() > 0 ? PopupMenu1->currentData().toString() : QString();
    mShowFile(fileName, -1);
}

void logWindow::mShowFile(const QString& fileName, qint64 keepLine) {
    // Everything tied to the previous file is reset in this order: the search thread first because
    // it reads mIndex, then the view is detached, then the index is closed.
    mStopFind();
    LogText->SetIndex(nullptr);
    mIndex.Close();
    mShownFile.clear();
    mMatchOffset = -1;
    mPendingMatch = -1;
    mRestoreLine = -1;
    FindStatus->clear();
    // An empty fileName makes the path the folder itself, but the emptiness check below keeps it
    // from being opened.
    const QString path = QDir(logFolder).filePath(fileName);
    // The initial row, or a file gone meanwhile, shows nothing.
    if (!fileName.isEmpty() && QFileInfo::exists(path)) {
        if (mIndex.Open(path)) {
            mShownFile = path;
            LogText->SetIndex(&mIndex);
            LogText->ScrollToTop();
            // A keepLine of -1 means there is no line to restore; otherwise mIndexProgress selects
            // it once enough lines are indexed.
            mRestoreLine = keepLine;
            // This call is made directly so the status shows the first count without waiting for a
            // signal.
            mIndexProgress();
        } else {
            MessageBox::Show(this, tr("The log of %1 could not be read.\n\n%2\n\n%3")
                                       .arg(PopupMenu1->currentText(), QDir::toNativeSeparators(path),
                                            mIndex.ErrorString()));
            // The error text is read for the message before the index is closed.
            mIndex.Close();
        }
    }
    mUpdateState();
}

void logWindow::mIndexProgress() {
    if (!mIndex.IsOpen())
        return;
    const qint64 count = mIndex.LineCount();
    // A count of 1 gives "1 line"; any other count takes the plural, formatted in the default
    // locale.
    const QString lines = QLocale().toString(count) + (count == 1 ? tr(" line") : tr(" lines"));
    StatusLabel->setText(mIndex.IsComplete() ? lines : tr("Reading: ") + lines);
    if (mRestoreLine >= 0 && (mIndex.IsComplete() || count >= mRestoreLine + LogText->VisibleLineCount())) {
        LogText->ScrollToLine(0);
        LogText->SelectLine(std::min(mRestoreLine, count - 1));
        mRestoreLine = -1;
    }
    // A match parked by mFind is shown only here, when indexing completes, and the
    // FindFinished(true) signal is emitted from here rather than from the search callback.
    if (mPendingMatch >= 0 && mIndex.IsComplete()) {
        LogText->ShowMatch(mPendingMatch, mPendingMatchLength);
        mPendingMatch = -1;
        emit FindFinished(true);
    }
}

void logWindow::mUpdateState() {
    const bool shown = LogText->HasText();
    emailButton->setEnabled(shown);
    FindAction->setEnabled(shown);
    // Reload depends on the pop-up row, not on whether the file opened, so a failed open can still
    // be retried.
    ReloadButton->setEnabled(PopupMenu1->currentIndex() > 0);
    ReloadAction->setEnabled(PopupMenu1->currentIndex() > 0);
    // The status is cleared only when no index is open, so the line count stays after a successful
    // open.
    if (!mIndex.IsOpen())
        StatusLabel->clear();
}

void logWindow::Reload() {
    const QString fileName =
        PopupMenu1->currentIndex() > 0 ? PopupMenu1->currentData().toString() : QString();
    // The selected line, if any, is remembered so the reloaded view returns to it.
    const qint64 line = LogText->SelectionStart() >= 0 ? LogText->SelectionStart() : -1;
    // The list of days is read again too: a new day may have begun.
    mFillPopup(fileName);
    // The chosen day is gone from the folder: mFillPopup fell back to row 0, so the view is
    // emptied instead.
    if (!fileName.isEmpty() && PopupMenu1->currentIndex() == 0) {
        mShowFile(QString(), -1);
        return;
    }
    mShowFile(fileName, line);
}

void logWindow::doSave() {
    // Only one save runs at a time, and a second request returns quietly while the first is
    // running.
    if (mSaveThread)
        return;
    const QString target =
        mSaveFileChooser ? mSaveFileChooser(this, QStringLiteral("Log.txt"))
                         : QFileDialog::getSaveFileName(this, tr("Save Log"),
                                                        QDir::home().filePath(QStringLiteral("Log.txt")));
    if (target.isEmpty())
        return;
    // With no file shown, the target is still created, empty, through QSaveFile, and any failure
    // is reported through mSaveFinished like any other.
    if (!LogText->HasText()) {
        QSaveFile empty(target);
        const bool saved = empty.open(QIODevice::WriteOnly) && empty.commit();
        mSaveFinished(saved, target, empty.errorString());
        return;
    }
    // The path and the current size are read on the GUI thread, and the worker gets copies of
    // them, so it never touches mIndex.
    const QString source = mIndex.FilePath();
    const qint64 size = mIndex.Size();
    // These results are shared pointers, so the worker, the quit handler and the finished handler
    // share them whichever of them outlives the window.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto error = std::make_shared<QString>();
    auto saved = std::make_shared<bool>(false);
    QThread* thread = QThread::create([source, size, target, cancel, error, saved] {
        *saved = LogFolder::CopyBytes(source, size, target, error.get(), cancel.get());
    });
    // Owned by the application rather than the window, so that closing the window does not wait
    // for the copy; quitting stops it between two pieces and leaves the target as it was.
    thread->setParent(QCoreApplication::instance());
    // On quit, the cancel flag is set and the thread is awaited. The connection uses the thread as
    // its context, so it goes away once the thread is deleted.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, thread, [thread, cancel] {
        cancel->store(true);
        thread->wait();
    });
    // The QPointer turns null if the window is deleted while the copy runs.
    const QPointer<logWindow> window(this);
    // The finished handler runs in the GUI thread, where the thread object lives. If the window is
    // gone, only a failure is still reported, in a message box without a parent.
    connect(thread, &QThread::finished, thread, [thread, window, target, error, saved] {
        thread->deleteLater();
        if (window) {
            window->mSaveThread = nullptr;
            window->mSaveFinished(*saved, target, *error);
        } else if (!*saved) {
            MessageBox::Show(nullptr, tr("The log could not be saved as \"%1\".\n\n%2")
                                          .arg(QDir::toNativeSeparators(target), *error));
        }
    });
    mSaveThread = thread;
    SaveAction->setEnabled(false);
    StatusLabel->setText(tr("Saving..."));
    thread->start();
}

void logWindow::mSaveFinished(bool saved, const QString& target, const QString& error) {
    // The status goes back to the line count, or is cleared when no file is open, replacing
    // "Saving...".
    SaveAction->setEnabled(true);
    if (mIndex.IsOpen())
        mIndexProgress();
    else
        StatusLabel->clear();
    if (!saved)
        MessageBox::Show(
            this,
            tr("The log could not be saved as \"%1\".\n\n%2").arg(QDir::toNativeSeparators(target), error));
    emit SaveFinished(saved);
}

void logWindow::SendEmail() {
    if (!LogText->HasText())
        return;
    const QString subject = LogMail::Subject(PopupMenu1->currentText(), mySystem);
    const QString path = QDir::toNativeSeparators(mIndex.FilePath());
    OutgoingMail mail;
    const QString xdgEmail = mXdgEmailProgram();
    // With xdg-email, the whole file is attached and the body only names it and gives its size.
    if (!xdgEmail.isEmpty()) {
        const QString body = LogMail::BodyHead() + QStringLiteral("The log is attached: ") +
                             QFileInfo(path).fileName() + QStringLiteral(" (") +
                             QLocale().formattedDataSize(mIndex.Size()) + QStringLiteral(").");
        mail.mProgram = xdgEmail;
        mail.mArguments = LogMail::XdgEmailArguments(LogMail::kSupportAddress, subject, body, path);
    } else {
        const QString head = LogMail::BodyHead();
        // Without xdg-email, the excerpt's budget is kMaxEncodedBody minus the encoded head. The
        // line count is passed only once indexing is complete, and -1 is passed before that.
        const LogMail::Excerpt excerpt = LogMail::NewestLines(
            mIndex.Bytes(), path, LogMail::kMaxEncodedBody - LogMail::Encode(head).size(),
            mIndex.IsComplete() ? mIndex.LineCount() : -1);
        mail.mUrl = LogMail::MailtoUrl(LogMail::kSupportAddress, subject, head + excerpt.mText);
    }
    // The file's path and the support address are shown so the user can send the log by hand.
    if (!mSendMail(mail))
        MessageBox::Show(this, tr("No mail program could be started.\n\nPlease send the file %1 "
                                  "to %2.")
                                   .arg(path, LogMail::kSupportAddress));
}

void logWindow::ShowFindBar() {
    // The relayout happens only when the bar changes from hidden to shown; otherwise the field
    // just takes focus with its text selected.
    if (!FindBar->isVisibleTo(this)) {
        FindBar->show();
        mLayout();
    }
    FindField->setFocus();
    FindField->selectAll();
}

void logWindow::FindNext() {
    mFind(true);
}

void logWindow::FindPrevious() {
    mFind(false);
}

void logWindow::mStopFind() {
    // The worker is stopped by setting its cancel flag and waiting for it to finish. The
    // generation is then raised so that any result already queued to the GUI thread is ignored.
    if (!mFindThread)
        return;
    mFindCancel->store(true);
    mFindThread->wait();
    delete mFindThread;
    mFindThread = nullptr;
    ++mFindGeneration;
}

void logWindow::mFind(bool forward) {
    // When the bar is hidden, Find Next first opens it; if the field is empty, it stops there and
    // leaves the focus for typing.
    if (!FindBar->isVisibleTo(this)) {
        ShowFindBar();
        if (FindField->text().isEmpty())
            return;
    }
    const QString text = FindField->text();
    if (text.isEmpty() || !LogText->HasText())
        return;
    mStopFind();
    // Again from the last match when the same text is sought, else from the line in view.
    qint64 from;
    // Next starts one byte past the last match, so the same match is not found again; Previous
    // passes the match offset itself. For a match at 5000, that gives 5001 and 5000.
    if (text == mFindText && mMatchOffset >= 0) {
        from = forward ? mMatchOffset + 1 : mMatchOffset;
    } else {
        const qint64 line =
            LogText->SelectionStart() >= 0 ? LogText->SelectionStart() : LogText->FirstVisibleLine();
        from = mIndex.LineStart(line);
    }
    mFindText = text;
    FindStatus->setText(tr("Searching..."));
    mFindCancel = std::make_shared<std::atomic<bool>>(false);
    const quint64 generation = ++mFindGeneration;
    // The length is counted in UTF-8 bytes, the same unit as the offsets that Find returns.
    const qint64 length = text.toUtf8().size();
    LogLineIndex* index = &mIndex;
    std::shared_ptr<std::atomic<bool>> cancel = mFindCancel;
    // The worker gets the index pointer, the cancel flag and the generation by value, and it
    // touches no widget itself.
    mFindThread = QThread::create([this, index, text, from, forward, cancel, generation, length] {
        const qint64 found = index->Find(text, from, forward, cancel.get());
        // A cancelled search posts nothing.
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, found, generation, length] {
                // A result from a search that was since stopped or replaced has an older
                // generation and is dropped.
                if (generation != mFindGeneration)
                    return;
                // The worker has already posted its result and is ending, so the wait is short;
                // the thread object is deleted here once it has finished.
                if (mFindThread) {
                    mFindThread->wait();
                    delete mFindThread;
                    mFindThread = nullptr;
                }
                if (found < 0) {
                    FindStatus->setText(tr("Not found"));
                    QApplication::beep();
                    emit FindFinished(false);
                    return;
                }
                FindStatus->clear();
                mMatchOffset = found;
                if (mIndex.IsComplete()) {
                    LogText->ShowMatch(found, length);
                    emit FindFinished(true);
                } else {
                    // The match lies beyond the lines indexed so far, so showing it and emitting
                    // FindFinished wait for mIndexProgress.
                    mPendingMatch = found;
                    mPendingMatchLength = length;
                    FindStatus->setText(tr("Found; reading lines..."));
                }
            },
            Qt::QueuedConnection);
    });
    mFindThread->start();
}

void logWindow::SetMailSender(MailSender sender) {
    mMailSender = std::move(sender);
}

void logWindow::SetSaveFileChooser(SaveFileChooser chooser) {
    mSaveFileChooser = std::move(chooser);
}

void logWindow::SetXdgEmail(std::optional<QString> program) {
    mXdgEmail = std::move(program);
}

QString logWindow::mXdgEmailProgram() const {
    // A value that was set wins, even an empty one, which means there is no xdg-email; without
    // one, the PATH is searched.
    if (mXdgEmail)
        return *mXdgEmail;
    return QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
}

// An installed sender replaces both real paths. Otherwise a program, when set, takes precedence
// over the URL.
bool logWindow::mSendMail(const OutgoingMail& mail) const {
    if (mMailSender)
        return mMailSender(mail);
    if (!mail.mProgram.isEmpty())
        return QProcess::startDetached(mail.mProgram, mail.mArguments);
    return QDesktopServices::openUrl(QUrl::fromEncoded(mail.mUrl, QUrl::StrictMode));
}
