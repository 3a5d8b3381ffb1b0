// The log window, offscreen.
#include "TestFiles.h"
#include "support/AppSupport.h"
#include "support/LogMail.h"
#include "ui/LogView.h"
#include "ui/MessageBox.h"
#include "ui/logWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// Builds one log line: a fixed timestamp, a tab, the message, " #" and n, then a newline. For
// example, n=7 with message "Send: M" ends in "Send: M #7\n". The number makes every line's text
// distinct, which the find, email and copy tests rely on to tell lines apart.
QByteArray mLogLine(qint64 n, const QByteArray& message = "Response: *M,1.234,0,0,5.00,0.10,0.00,0A") {
    return QByteArray("2022-05-03 14:03:21.2500000000 CEST\t") + message + " #" + QByteArray::number(n) +
           '\n';
}

// Joins lines numbered 0 to lines-1, each carrying "Send: M" except the one at index markerAt,
// which carries the CalibrationFault text. The default -1 never equals a loop index, so it adds no
// marker. For example, mLog(3) gives the lines ending in #0, #1 and #2.
QByteArray mLog(qint64 lines, qint64 markerAt = -1) {
    QByteArray log;
    for (qint64 i = 0; i < lines; ++i)
        log += mLogLine(i, i == markerAt ? QByteArray("Unhandled CalibrationFault in Voltmeter")
                                         : QByteArray("Send: M"));
    return log;
}

// Collects every item text of the combo box in order, so a test can compare the whole popup
// against an expected list with one QCOMPARE.
QStringList mRows(const QComboBox* popup) {
    QStringList rows;
    for (int i = 0; i < popup->count(); ++i)
        rows.append(popup->itemText(i));
    return rows;
}

// Waits until the window has heard that all lines are indexed.
bool mWaitForIndex(logWindow& window) {
    LogView* view = window.LogText;
    QLabel* status = window.StatusLabel;
    // Polls for up to 20 seconds. The index must exist and report complete, and the status label
    // must be non-empty and no longer start with "Reading", so a caller sees both the finished
    // index and the status text that follows it.
    return QTest::qWaitFor(
        [view, status] {
            return view->Index() && view->Index()->IsComplete() && !status->text().isEmpty() &&
                   !status->text().startsWith("Reading");
        },
        20000);
}

} // namespace

// Each test slot gets a fresh temporary Logs folder from init() and opens windows through mOpen,
// so that message boxes, mail and the save dialog reach the fields here instead of a person.
// cleanup() then deletes any log window still on screen.
class TestLogWindow : public QObject {
    Q_OBJECT

private:
    // Replaced in every init(), which releases the previous test's folder along with its files.
    std::unique_ptr<QTemporaryDir> mTemp;
    // Path of the Logs folder inside mTemp; every window opened by mOpen reads its days from here.
    QString mLogs;
    // Texts the message box presenter was asked to show, in order; tests count them to prove a
    // failure was reported once, or not at all.
    QStringList mMessages;
    // Every mail handed to the default sender, so a test can inspect its URL or program arguments.
    QList<logWindow::OutgoingMail> mMails;
    // What the windows this test opens are given in place of a person and the mail program.
    logWindow::MailSender mMailSender;
    // The default set in init() returns an empty QString; saveCancelledDoesNothing expects no file
    // to appear with it.
    logWindow::SaveFileChooser mSaveFileChooser;
    // init() resets it; sendEmailWithXdgEmailAttachesTheFile sets a program path and expects mail
    // through that program with the file attached.
    std::optional<QString> mXdgEmail;

    // Installs the three hooks right after construction and before show(), so every action a test
    // triggers uses them. Tests that replace mMailSender or mSaveFileChooser therefore do so
    // before calling mOpen.
    std::unique_ptr<logWindow> mOpen() {
        auto window = std::make_unique<logWindow>(0, 0, mLogs);
        window->SetMailSender(mMailSender);
        window->SetSaveFileChooser(mSaveFileChooser);
        window->SetXdgEmail(mXdgEmail);
        window->show();
        return window;
    }

    // Looks the row up by its visible text. If the row is absent, QVERIFY2 marks the test failed
    // with the row name and returns from this helper only.
    void mChoose(logWindow& window, const QString& row) {
        const int index = window.PopupMenu1->findText(row);
        QVERIFY2(index >= 0, qPrintable(row));
        // Changing the current index is what makes the window load that day; tests check for text
        // right after this returns.
        window.PopupMenu1->setCurrentIndex(index);
    }

private slots:
    // Runs before every test slot, so no test sees files, messages or mails from another.
    void init() {
        mTemp = std::make_unique<QTemporaryDir>();
        QVERIFY(mTemp->isValid());
        mLogs = mTemp->filePath("Logs");
        QVERIFY(QDir().mkpath(mLogs));
        mMessages.clear();
        mMails.clear();
        // Routes every message box to mMessages, so nothing blocks an offscreen test waiting for a
        // click.
        MessageBox::SetPresenter(qApp, [this](QWidget*, const QString& text) { mMessages.append(text); });
        // The default sender records the mail and reports success.
        mMailSender = [this](const logWindow::OutgoingMail& mail) {
            mMails.append(mail);
            return true;
        };
        mSaveFileChooser = [](QWidget*, const QString&) { return QString(); };
        mXdgEmail = QString();
    }

    void cleanup() {
        // Clears the presenter so a later message cannot append to this object once the test is
        // over.
        MessageBox::SetPresenter(qApp, {});
        // Windows from ShowLogWindow are not owned by any test. They are gathered first so the
        // list of top-level widgets is not walked while it shrinks, and QPointer turns into null
        // for any window already gone, where delete does nothing.
        QList<QPointer<logWindow>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<logWindow*>(widget))
                windows.append(window);
        }
        for (const QPointer<logWindow>& window : windows)
            delete window.data();
    }

    void windowAsThePartGivesIt() {
        auto window = mOpen();
        QCOMPARE(window->windowTitle(), QString("Wrenbox Log"));
        QCOMPARE(window->centralWidget()->size(), QSize(500, 500));
        QCOMPARE(window->PopupMenu1->x(), 108);
        QCOMPARE(window->PopupMenu1->width(), 283);
        QCOMPARE(window->LogText->geometry(), QRect(20, 60, 460, 388));
        QCOMPARE(window->emailButton->text(), QString("Send Email"));
        QCOMPARE(window->emailButton->x(), 190);
        QCOMPARE(window->emailButton->width(), 120);
        QVERIFY(!window->emailButton->isEnabled());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!window->mySystem.isEmpty());
        // Anchored: the text grows with the window, the button keeps its distance from the bottom.
        const int buttonFromBottom = window->centralWidget()->height() - window->emailButton->y();
        // Widens by 200 and heightens by 100. The text must grow by exactly those amounts (460x388
        // to 660x488) at the same origin, while the button keeps its x of 190 and its distance
        // from the bottom.
        window->resize(700, window->height() + 100);
        QCOMPARE(window->LogText->geometry(), QRect(20, 60, 660, 488));
        QCOMPARE(window->centralWidget()->height() - window->emailButton->y(), buttonFromBottom);
        QCOMPARE(window->emailButton->x(), 190);
    }

    // The first row is always the prompt. The rest are base names of files whose suffix is .log in
    // any case, newest first; "Notes" sorts above the dated names, and Log.txt is not listed.
    void popupOrder_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("the Part's example")
            << QStringList{"2022-05-01.log", "2022-05-03.log", "2022-05-02.log"}
            << QStringList{"Select Log by Date:", "2022-05-03", "2022-05-02", "2022-05-01"};
        QTest::newRow("Notes.LOG listed as Notes, Log.txt not")
            << QStringList{"Notes.LOG", "Log.txt", "2022-05-01.log"}
            << QStringList{"Select Log by Date:", "Notes", "2022-05-01"};
        QTest::newRow("suffix in any case") << QStringList{"2022-05-01.LOG", "2022-05-02.Log"}
                                            << QStringList{"Select Log by Date:", "2022-05-02", "2022-05-01"};
        QTest::newRow("no day files") << QStringList{"readme.txt"} << QStringList{"Select Log by Date:"};
    }
    // Every file gets the same one-line content. Opening must not pick a day, so the prompt stays
    // current, no text is shown and mail stays disabled.
    void popupOrder() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, rows);
        for (const QString& file : files)
            WriteFile(QDir(mLogs).filePath(file), mLogLine(1));
        auto window = mOpen();
        QCOMPARE(mRows(window->PopupMenu1), rows);
        QCOMPARE(window->PopupMenu1->currentIndex(), 0);
        QVERIFY(!window->LogText->HasText());
        QVERIFY(!window->emailButton->isEnabled());
    }

    // A missing folder gives only the prompt and no message box.
    void noLogFolder() {
        QVERIFY(QDir(mLogs).removeRecursively());
        auto window = mOpen();
        QCOMPARE(mRows(window->PopupMenu1), QStringList{"Select Log by Date:"});
        QVERIFY(!window->emailButton->isEnabled());
        QVERIFY(mMessages.isEmpty());
    }

    void choosingADayShowsItFromTheTop_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("lower-case suffix") << "2022-05-03.log";
        QTest::newRow("upper-case suffix") << "2022-05-03.LOG";
    }
    // 5000 lines are enough to scroll. The second file lets the test switch days after scrolling
    // to the end.
    void choosingADayShowsItFromTheTop() {
        QFETCH(QString, file);
        WriteFile(QDir(mLogs).filePath(file), mLog(5000));
        WriteFile(QDir(mLogs).filePath("2022-05-02.log"), mLog(3));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        QCOMPARE(window->LogText->Index()->LineCount(), qint64(5000));
        QCOMPARE(window->LogText->FirstVisibleLine(), qint64(0));
        // chopped(1) drops the newline, because the index returns line text without its
        // terminator.
        QCOMPARE(window->LogText->Index()->Line(0), QString::fromUtf8(mLogLine(0, "Send: M").chopped(1)));
        QVERIFY(window->emailButton->isEnabled());
        // The count is formatted with QLocale, so the expected text matches the locale the test
        // runs in.
        QTRY_COMPARE(window->StatusLabel->text(), QLocale().toString(5000) + " lines");
        // Scrolled down, then another day: that one from its top too.
        window->LogText->ScrollToEnd();
        QVERIFY(window->LogText->FirstVisibleLine() > 0);
        mChoose(*window, "2022-05-02");
        QVERIFY(mWaitForIndex(*window));
        QCOMPARE(window->LogText->FirstVisibleLine(), qint64(0));
        QCOMPARE(window->LogText->Index()->LineCount(), qint64(3));
    }

    void initialRowEmptiesTheText_data() {
        QTest::addColumn<QString>("day");
        QTest::newRow("after a day") << "2022-05-03";
        QTest::newRow("after another day") << "2022-05-01";
    }
    // Both rows first load a day, then index 0 must clear the text, disable mail and leave no
    // shown file.
    void initialRowEmptiesTheText() {
        QFETCH(QString, day);
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(10));
        WriteFile(QDir(mLogs).filePath("2022-05-01.log"), mLog(10));
        auto window = mOpen();
        mChoose(*window, day);
        QVERIFY(window->LogText->HasText());
        QVERIFY(window->emailButton->isEnabled());
        window->PopupMenu1->setCurrentIndex(0);
        QVERIFY(!window->LogText->HasText());
        QVERIFY(!window->emailButton->isEnabled());
        QVERIFY(window->ShownFile().isEmpty());
    }

    // A zero-byte day shows nothing and is not an error.
    void emptyDayShowsNoText() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), QByteArray());
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(!window->LogText->HasText());
        QVERIFY(!window->emailButton->isEnabled());
        QVERIFY(mMessages.isEmpty());
    }

    // The file is removed after the popup has listed it, so the row exists but the file does not;
    // unlike an unreadable file, this stays silent.
    void dayGoneMeanwhileShowsNothing() {
        const QString path = WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(3));
        auto window = mOpen();
        QVERIFY(QFile::remove(path));
        mChoose(*window, "2022-05-03");
        QVERIFY(!window->LogText->HasText());
        QVERIFY(mMessages.isEmpty());
    }

    void unreadableDayGetsAMessage() {
        const QString path = WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(3));
        auto window = mOpen();
        // Something that cannot be read as a file, even by root.
        QVERIFY(QFile::remove(path));
        // A folder at the same path makes reading fail, which must give exactly one message naming
        // the day.
        QVERIFY(QDir().mkpath(path));
        mChoose(*window, "2022-05-03");
        QCOMPARE(mMessages.size(), 1);
        QVERIFY2(mMessages.first().contains("could not be read") && mMessages.first().contains("2022-05-03"),
                 qPrintable(mMessages.first()));
        QVERIFY(!window->LogText->HasText());
        QVERIFY(!window->emailButton->isEnabled());
    }

    void dayBeingWrittenShowsTheLinesWhenChosen() {
        const QString path = WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(100));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(mLogLine(100) + mLogLine(101));
        file.close();
        // Lets events run for 50 ms. The count stays at 100, so the window does not follow a
        // growing file by itself.
        QTest::qWait(50);
        QCOMPARE(window->LogText->Index()->LineCount(), qint64(100));
        // Reload shows the newer lines and keeps the chosen line.
        window->LogText->SelectLine(42);
        window->ReloadButton->click();
        QVERIFY(mWaitForIndex(*window));
        QCOMPARE(window->LogText->Index()->LineCount(), qint64(102));
        QCOMPARE(window->PopupMenu1->currentText(), QString("2022-05-03"));
        QTRY_COMPARE(window->LogText->SelectionStart(), qint64(42));
    }

    void reloadListsNewDays() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(3));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        WriteFile(QDir(mLogs).filePath("2022-05-04.log"), mLog(3));
        // Reload rescans the folder: the new day appears above, and the chosen day stays current.
        window->Reload();
        QCOMPARE(mRows(window->PopupMenu1), (QStringList{"Select Log by Date:", "2022-05-04", "2022-05-03"}));
        QCOMPARE(window->PopupMenu1->currentText(), QString("2022-05-03"));
    }

    void oneWindowThroughTheMenu() {
        // Needs cleanup() from earlier tests to have deleted every log window.
        QVERIFY(logWindow::Find() == nullptr);
        QWidget mainWindow;
        mainWindow.show();
        logWindow* first = logWindow::ShowLogWindow(&mainWindow);
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
        // Opened 20 right of and 75 below the top left of the main window's screen.
        const QPoint origin = mainWindow.screen()->geometry().topLeft();
        QCOMPARE(first->pos(), origin + QPoint(20, 75));
        // Moved away and behind others: the command leaves it where it is.
        first->move(300, 200);
        // A second command returns the same window and does not move it back to the opening
        // position.
        QCOMPARE(logWindow::ShowLogWindow(&mainWindow), first);
        QCOMPARE(first->pos(), QPoint(300, 200));
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<logWindow*>(widget) ? 1 : 0;
        QCOMPARE(count, 1);
        // Closed, it is gone, and the command opens a new one.
        QPointer<logWindow> closed(first);
        QVERIFY(first->close());
        // WA_DeleteOnClose defers deletion to the event loop, so the pointer only turns null after
        // QTRY lets events run.
        QTRY_VERIFY(closed.isNull());
        logWindow* second = logWindow::ShowLogWindow(&mainWindow);
        QVERIFY(second);
        QCOMPARE(second->pos(), origin + QPoint(20, 75));
    }

    // Uses the application's real support folder, so the day file written there is removed again
    // at the end; cleanup() deletes the window.
    void opensTheApplicationsLogFolder() {
        const QString logs = QDir(AppSupport::ApplicationSupport()).filePath("Logs");
        QVERIFY(QDir().mkpath(logs));
        WriteFile(QDir(logs).filePath("2022-05-07.log"), mLog(2));
        logWindow* window = logWindow::ShowLogWindow(nullptr);
        QCOMPARE(window->logFolder, logs);
        QVERIFY(mRows(window->PopupMenu1).contains("2022-05-07"));
        QFile::remove(QDir(logs).filePath("2022-05-07.log"));
    }

    void fileMenu() {
        auto window = mOpen();
        QCOMPARE(window->SaveAction->text(), QString("&Save..."));
        QCOMPARE(window->SaveAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QCOMPARE(window->ReloadAction->text(), QString("&Reload"));
        // Ctrl+R rescans the ports in the main window; here Reload has F5.
        QCOMPARE(window->ReloadAction->shortcut(), QKeySequence(Qt::Key_F5));
        QCOMPARE(window->CloseAction->text(), QString("&Close"));
        QCOMPARE(window->CloseAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
        QCOMPARE(window->FindAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        const QList<QAction*> menus = window->menuBar()->actions();
        QVERIFY(!menus.isEmpty());
        QCOMPARE(menus.first()->text().remove('&'), QString("File"));
        QVERIFY(menus.first()->menu()->actions().contains(window->SaveAction));
        QVERIFY(menus.first()->menu()->actions().contains(window->CloseAction));
        // Close only has to hide the window; the unique_ptr still destroys it at the end of the
        // test.
        window->CloseAction->trigger();
        QVERIFY(!window->isVisible());
    }

    void saveCopiesTheBytes_data() {
        QTest::addColumn<qint64>("lines");
        QTest::newRow("small") << qint64(10);
        QTest::newRow("large (about 60 MB)") << qint64(1000000);
    }
    void saveCopiesTheBytes() {
        QFETCH(qint64, lines);
        QByteArray log = mLog(lines);
        // A last line with bytes beyond ASCII, a tab and the & % # characters, so a byte-for-byte
        // copy can be told apart from one that passes through text handling.
        log +=
            QByteArray("2022-05-03 23:59:59.0000000000 CEST\tnon-ASCII \xc3\xa9\xe9\x9b\xbb & % # \t tab\n");
        const QString source = WriteFile(QDir(mLogs).filePath("2022-05-03.log"), log);
        const QString target = WriteFile(mTemp->filePath("Log.txt"), "an older file");
        QString suggested;
        // Records the suggested name and returns a target that already exists. The size check
        // later proves the older content was replaced, not kept or appended to.
        mSaveFileChooser = [&](QWidget*, const QString& name) {
            suggested = name;
            return target;
        };
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        // The spy is attached before the trigger so it cannot miss a fast SaveFinished.
        QSignalSpy finished(window.get(), &logWindow::SaveFinished);
        window->SaveAction->trigger();
        QCOMPARE(suggested, QString("Log.txt"));
        // The copy runs on its own thread; a second save waits for it.
        QVERIFY(window->IsSaving());
        QVERIFY(!window->SaveAction->isEnabled());
        // The argument of SaveFinished is the success flag, true here.
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!window->IsSaving());
        QVERIFY(window->SaveAction->isEnabled());
        QVERIFY(mMessages.isEmpty());
        // Equal size and equal SHA-256 of target and source show the copy is exact.
        QCOMPARE(QFileInfo(target).size(), qint64(log.size()));
        QCOMPARE(QCryptographicHash::hash(ReadFile(target), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(ReadFile(source), QCryptographicHash::Sha256));
    }

    void saveCancelledDoesNothing() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(3));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        // The default chooser from init() is in effect. Listing only files in mTemp's root skips
        // the Logs folder, so any written file would show.
        window->doSave();
        QVERIFY(mMessages.isEmpty());
        QCOMPARE(QDir(mTemp->path()).entryList(QDir::Files), QStringList{});
    }

    void saveThatCannotBeWrittenGetsAMessage() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(3));
        // The parent folder does not exist, so writing fails on the copying thread.
        const QString target = mTemp->filePath("no such folder/Log.txt");
        mSaveFileChooser = [&](QWidget*, const QString&) { return target; };
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QSignalSpy finished(window.get(), &logWindow::SaveFinished);
        window->doSave();
        QVERIFY(finished.wait(10000));
        // Failure arrives as SaveFinished(false) plus exactly one message box.
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(mMessages.size(), 1);
        QVERIFY2(mMessages.first().contains("could not be saved"), qPrintable(mMessages.first()));
        QVERIFY(!QFile::exists(target));
        // The shown log is untouched.
        QCOMPARE(ReadFile(QDir(mLogs).filePath("2022-05-03.log")), mLog(3));
    }

    void saveGoesOnWhenTheWindowCloses() {
        const QByteArray log = mLog(1000000);
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), log);
        const QString target = mTemp->filePath("Log.txt");
        mSaveFileChooser = [&](QWidget*, const QString&) { return target; };
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        window->doSave();
        QVERIFY(window->IsSaving());
        // Destroys the window while the copy still runs. The file must still reach its full
        // length, then match byte for byte, with no message.
        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target).size(), qint64(log.size()), 60000);
        QCOMPARE(ReadFile(target), log);
        QVERIFY(mMessages.isEmpty());
    }

    void sendEmailWithoutXdgEmail() {
        // The message holds &, #, %, bytes beyond ASCII and a tab, so the mailto query must encode
        // each of them to decode back unchanged.
        const QByteArray log = mLogLine(1, "Send: V5.00 & I0.10 # 50% \xc3\xa9t\xc3\xa9\tdone");
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), log);
        auto window = mOpen();
        // mySystem is overwritten so the subject, "Wrenbox Log of <day>, <mySystem>", has a known
        // value.
        window->mySystem = "Debian GNU/Linux 12, x86_64";
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        window->emailButton->click();
        QCOMPARE(mMails.size(), 1);
        const logWindow::OutgoingMail& mail = mMails.first();
        // With no program, the mail is only a URL.
        QVERIFY(mail.mProgram.isEmpty());
        // StrictMode makes a wrongly encoded URL invalid, so the comparisons below also check the
        // encoding.
        const QUrl url = QUrl::fromEncoded(mail.mUrl, QUrl::StrictMode);
        QCOMPARE(url.scheme(), QString("mailto"));
        QCOMPARE(url.path(), LogMail::kSupportAddress);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded),
                 QString("Wrenbox Log of 2022-05-03, Debian GNU/Linux 12, x86_64"));
        const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
        // The body is the head text plus the log without its last newline, with every line break
        // sent as CRLF.
        QString expected = LogMail::BodyHead() + QString::fromUtf8(log.chopped(1));
        expected.replace("\n", "\r\n");
        QCOMPARE(body, expected);
    }

    void sendEmailOfALargeLogIsBounded() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(200000));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        window->emailButton->click();
        QCOMPARE(mMails.size(), 1);
        const QByteArray url = mMails.first().mUrl;
        // 6 is the length of "&body=", so bodyAt is the first byte of the encoded body.
        const qsizetype bodyAt = url.indexOf("&body=") + 6;
        // The encoded body may not exceed kMaxEncodedBody, whatever the size of the log.
        QVERIFY(url.size() - bodyAt <= LogMail::kMaxEncodedBody);
        const QString body = QUrlQuery(QUrl::fromEncoded(url)).queryItemValue("body", QUrl::FullyDecoded);
        const QStringList lines = body.split("\r\n");
        // The comment lines, then the notice, then the newest lines ending with the last.
        QCOMPARE(lines.at(2), QString("Add any comments above this line ------"));
        const QString notice = lines.at(4);
        QVERIFY2(notice.contains("earlier lines were left out; the whole log is ") &&
                     notice.endsWith(QDir::toNativeSeparators(QDir(mLogs).filePath("2022-05-03.log"))),
                 qPrintable(notice));
        // The first word of the notice is the count of left-out lines, read back with the same
        // locale that wrote it.
        const qint64 leftOut = QLocale().toLongLong(notice.section(' ', 0, 0));
        // Left-out lines plus kept lines must give all 200000; for example, 190000 left out leaves
        // 10000 lines from index 5 on.
        QCOMPARE(leftOut + (lines.size() - 5), qint64(200000));
        QCOMPARE(lines.last(), QString::fromUtf8(mLogLine(199999, "Send: M").chopped(1)));
    }

    void sendEmailWithXdgEmailAttachesTheFile() {
        const QString path = WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(10));
        mXdgEmail = QString("/usr/bin/xdg-email");
        auto window = mOpen();
        window->mySystem = "Linux";
        mChoose(*window, "2022-05-03");
        window->emailButton->click();
        QCOMPARE(mMails.size(), 1);
        const logWindow::OutgoingMail& mail = mMails.first();
        QCOMPARE(mail.mProgram, QString("/usr/bin/xdg-email"));
        const QStringList& arguments = mail.mArguments;
        // indexOf(option) + 1 picks the value that follows each option.
        QCOMPARE(arguments.at(arguments.indexOf("--subject") + 1),
                 QString("Wrenbox Log of 2022-05-03, Linux"));
        QCOMPARE(arguments.at(arguments.indexOf("--attach") + 1), QDir::toNativeSeparators(path));
        QVERIFY(arguments.at(arguments.indexOf("--body") + 1).startsWith(LogMail::BodyHead()));
        // The support address is the last argument, after all options.
        QCOMPARE(arguments.last(), LogMail::kSupportAddress);
    }

    void mailProgramThatCannotStartGetsAMessage() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(10));
        // The sender reports failure, which must bring one message that names the support address.
        mMailSender = [](const logWindow::OutgoingMail&) { return false; };
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        window->SendEmail();
        QCOMPARE(mMessages.size(), 1);
        QVERIFY(mMessages.first().contains(LogMail::kSupportAddress));
    }

    void findOverTheWholeFile() {
        constexpr qint64 kLines = 300000;
        // The only marker line is at 299990, near the end of the file, so the search must cover
        // lines the view never loaded.
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(kLines, kLines - 10));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        QSignalSpy finished(window.get(), &logWindow::FindFinished);
        window->FindAction->trigger();
        QVERIFY(window->FindBar->isVisible());
        QCOMPARE(window->LogText->y(), 90); // the find bar takes a row above the text
        // Lower case still finds "CalibrationFault", so matching ignores case.
        window->FindField->setText("calibrationfault");
        QTest::keyClick(window->FindField, Qt::Key_Return);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().first().toBool(), true);
        QCOMPARE(window->LogText->SelectionStart(), kLines - 10);
        const qint64 first = window->LogText->FirstVisibleLine();
        // The match must also be scrolled into the visible range.
        QVERIFY(first <= kLines - 10 && kLines - 10 < first + window->LogText->VisibleLineCount());
        // Next wraps around to the same, only match; Previous too.
        window->FindNext();
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->LogText->SelectionStart(), kLines - 10);
        window->FindPrevious();
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->LogText->SelectionStart(), kLines - 10);
        // Lines in turn: "#299995" from the top, then backwards.
        window->FindField->setText("#29999");
        window->LogText->SelectLine(0);
        window->FindNext();
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->LogText->SelectionStart(), qint64(29999));
        window->FindNext();
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->LogText->SelectionStart(), qint64(299990));
        window->FindPrevious();
        QVERIFY(finished.wait(20000));
        QCOMPARE(window->LogText->SelectionStart(), qint64(29999));
        window->FindField->setText("not in this log");
        // No match reports false through FindFinished and shows "Not found".
        window->FindNext();
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(window->FindStatus->text(), QString("Not found"));
    }

    void endAndCopy() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(1000));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        window->LogText->setFocus();
        QTest::keyClick(window->LogText, Qt::Key_End, Qt::ControlModifier);
        // After Ctrl+End the last line is the last one visible and is selected.
        QCOMPARE(window->LogText->FirstVisibleLine() + window->LogText->VisibleLineCount(), qint64(1000));
        QCOMPARE(window->LogText->SelectionStart(), qint64(999));
        QTest::keyClick(window->LogText, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(window->LogText->SelectedText(),
                 QString::fromUtf8(mLogLine(998, "Send: M") + mLogLine(999, "Send: M")));
        QTest::keyClick(window->LogText, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(window->LogText->FirstVisibleLine(), qint64(0));
    }

    void paintsOnlyWhatItShows() {
        WriteFile(QDir(mLogs).filePath("2022-05-03.log"), mLog(100000));
        auto window = mOpen();
        mChoose(*window, "2022-05-03");
        QVERIFY(mWaitForIndex(*window));
        // Grabbing the viewport forces a paint, which PaintCount must record.
        const QImage image = window->LogText->viewport()->grab().toImage();
        QVERIFY(!image.isNull());
        QVERIFY(window->LogText->PaintCount() > 0);
        // The scroll range counts lines, not pixels: one step per line, so with 30 visible lines
        // the maximum is 99970.
        QCOMPARE(window->LogText->verticalScrollBar()->maximum(),
                 int(100000 - window->LogText->VisibleLineCount()));
    }
};

// QTEST_MAIN creates the QApplication that the widgets need; the moc include is required because
// this .cpp file declares a Q_OBJECT class.
QTEST_MAIN(TestLogWindow)
#include "tst_logwindow.moc"
