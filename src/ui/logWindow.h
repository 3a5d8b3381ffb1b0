#pragma once

#include "support/LogLineIndex.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LogView;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QWidget;

// The log window: a date pop-up of the day files, the chosen day read-only from its top,
// "Send Email", and a File menu with "Save..." and "Close". Any day file shows at once, whatever its
// size: LogText asks a LogLineIndex only for the lines on screen. Find (Ctrl+F) searches the whole
// file; "Reload" shows the lines written since the day was chosen.
class logWindow : public QMainWindow {
    Q_OBJECT
public:
    // What Send Email hands the system: a program with its arguments (xdg-email with the day file
    // attached), or else a mailto URL.
    struct OutgoingMail {
        QString mProgram;
        QStringList mArguments;
        QByteArray mUrl;
    };
    using MailSender = std::function<bool(const OutgoingMail& mail)>;
    // Asks where to save; an empty answer cancels.
    using SaveFileChooser = std::function<QString(QWidget* parent, const QString& suggestedName)>;

    static QString kInitialRow();

    // The Part's Constructor(x, y): the window's top left at x + 20, y + 75. logFolder: the folder
    // of the day files; empty: "Logs" in the application-support folder.
    logWindow(int x, int y, const QString& logFolder = QString());
    ~logWindow() override;

    // The main window's Log menu command (Ctrl+L): an open log window is brought forward; otherwise
    // a new one opens 20 points right of and 75 below the top left of the main window's screen.
    static logWindow* ShowLogWindow(QWidget* mainWindow);
    // The open log window, or null.
    static logWindow* Find();

    // Asks where to save and copies the shown day file there on a thread of its own, so that a
    // file of hundreds of megabytes never holds up the instrument; Save is disabled until it ends.
    // Closing the window lets the copy finish; quitting the program cancels it.
    void doSave();
    // A save is running.
    bool IsSaving() const { return mSaveThread != nullptr; }
    void Reload();
    void ShowFindBar();
    void FindNext();
    void FindPrevious();
    void SendEmail();
    // The day file shown, empty when none.
    QString ShownFile() const;

    // This window's stand-ins for a person and the mail program (tests give them); empty: the
    // real ones.
    void SetMailSender(MailSender sender);
    void SetSaveFileChooser(SaveFileChooser chooser);
    // The xdg-email program to use: nothing (the default) looks for it on the PATH; an empty text
    // means there is none.
    void SetXdgEmail(std::optional<QString> program);

    QString logFolder;
    QString mySystem;

    QComboBox* PopupMenu1 = nullptr;
    QPushButton* ReloadButton = nullptr;
    LogView* LogText = nullptr;
    QPushButton* emailButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QWidget* FindBar = nullptr;
    QLineEdit* FindField = nullptr;
    QLabel* FindStatus = nullptr;
    QAction* SaveAction = nullptr;
    QAction* CloseAction = nullptr;
    QAction* ReloadAction = nullptr;
    QAction* FindAction = nullptr;

signals:
    // A search has ended; found tells whether it found the text.
    void FindFinished(bool found);
    // A save has ended, whether or not it succeeded.
    void SaveFinished(bool saved);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void mBuildMenus();
    void mLayout();
    void mFillPopup(const QString& keep);
    void PopupMenu1_Change();
    void mShowFile(const QString& fileName, qint64 keepLine);
    void mUpdateState();
    void mIndexProgress();
    void mFind(bool forward);
    void mStopFind();
    void mSaveFinished(bool saved, const QString& target, const QString& error);
    QString mXdgEmailProgram() const;
    bool mSendMail(const OutgoingMail& mail) const;

    LogLineIndex mIndex;
    QString mShownFile;
    qint64 mRestoreLine = -1;

    QThread* mSaveThread = nullptr;
    QThread* mFindThread = nullptr;
    std::shared_ptr<std::atomic<bool>> mFindCancel;
    quint64 mFindGeneration = 0;
    QString mFindText;
    qint64 mMatchOffset = -1;
    // A match found beyond the lines indexed so far, shown once they are.
    qint64 mPendingMatch = -1;
    qint64 mPendingMatchLength = 0;
    bool mOpened = false;

    MailSender mMailSender;
    SaveFileChooser mSaveFileChooser;
    std::optional<QString> mXdgEmail;
};
