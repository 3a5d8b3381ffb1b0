#include "app/MenuBars.h"

#include "app/App.h"
#include "app/EditMenu.h"
#include "app/SessionWindows.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsRecorder.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

QAction* AddItem(QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    return action;
}

QMenu* AddMenu(QMenuBar* bar, const char* name, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(QLatin1String(name));
    return menu;
}

} // namespace

QString MenuBars::CalculationItemText(const QString& text) {
    // The word of the item's text that carries its mnemonic, in the language shown.
    const QString word = tr("Calculation", "the word of \"Show Calculation Window\" that takes the mnemonic");
    QString withMnemonic = text;
    withMnemonic.replace(word, QLatin1Char('&') + word);
    return withMnemonic;
}

void MenuBars::mAddQuit(App& app, QMenu* file) {
    file->addSeparator();
    QAction* quit = AddItem(file, "FileQuit", tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, &app, &App::Quit);
}

void MenuBars::AddQuit(App& app, QWidget* window) {
    if (window == nullptr || window->findChild<QAction*>(QStringLiteral("FileQuit")))
        return;
    // A menu is a window of its own; the File menu of this window is the one its menu bar holds.
    for (QMenu* file : window->findChildren<QMenu*>(QStringLiteral("FileMenu"))) {
        if (file->parentWidget() != nullptr && file->parentWidget()->window() == window) {
            mAddQuit(app, file);
            return;
        }
    }
    auto* quit = new QAction(tr("&Quit"), window);
    quit->setObjectName(QStringLiteral("FileQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(quit, &QAction::triggered, &app, &App::Quit);
    window->addAction(quit);
}

QMenuBar* MenuBars::InstallMainMenuBar(App& app, MainWindow& window) {
    auto* bar = new QMenuBar(&window);
    bar->setObjectName(QStringLiteral("proc"));

    QMenu* file = AddMenu(bar, "FileMenu", tr("&File"));
    QAction* newWindow =
        AddItem(file, "OpenInNewWindow", tr("Open in &New Window"), QKeySequence(Qt::CTRL | Qt::Key_N));
    QObject::connect(newWindow, &QAction::triggered, &app, [&app] { app.OpenInNewWindow(); });
    file->addSeparator();
    QAction* calculations =
        AddItem(file, "HideCalculationWindow", CalculationItemText(window.HideCalculationWindowMenuText()),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    QObject::connect(calculations, &QAction::triggered, &window,
                     [&window] { window._HideCalculationWindow_Action(); });
    QAction* log = AddItem(file, "logMenu", tr("&Log"), QKeySequence(Qt::CTRL | Qt::Key_L));
    QObject::connect(log, &QAction::triggered, &window, [&app, &window] { app._logMenu_Action(&window); });
    QAction* rescan = AddItem(file, "RescanMenu", tr("&Rescan"), QKeySequence(Qt::CTRL | Qt::Key_R));
    QObject::connect(rescan, &QAction::triggered, &window, [&window] { window._RescanMenu_Action(); });
    // The window's own History action (Ctrl+H), so that the shortcut has one owner.
    if (!window.findChild<QAction*>(QStringLiteral("HistoryMenu")))
        SessionWindows::AttachHistory(window, window.Session());
    if (QAction* history = window.findChild<QAction*>(QStringLiteral("HistoryMenu")))
        file->addAction(history);
    // V: C belongs to the calculation window item above.
    QAction* record = AddItem(file, "RecordMenu", tr("Record to CS&V..."), QKeySequence());
    QObject::connect(record, &QAction::triggered, &window,
                     [&window] { SessionWindows::RecordToCsv(window, window.Session()); });
    QAction* stop = AddItem(file, "StopRecordingMenu", tr("S&top Recording"), QKeySequence());
    QObject::connect(stop, &QAction::triggered, &window,
                     [&window] { SessionWindows::StopRecording(window.Session()); });
    const auto recordingItems = [&window, record, stop] {
        const bool recording = window.Session().Recorder().IsRecording();
        record->setEnabled(!recording);
        stop->setEnabled(recording);
    };
    recordingItems();
    QObject::connect(&window.Session().Recorder(), &ReadingsRecorder::RecordingChanged, record,
                     recordingItems);
    mAddQuit(app, file);

    // The main window's own commands follow its state; the Log item exists once something opens
    // the log window.
    auto update = [&app, &window, calculations, log] {
        calculations->setText(CalculationItemText(window.HideCalculationWindowMenuText()));
        log->setEnabled(bool(app.LogWindowOpener));
    };
    update();
    QObject::connect(&window, &MainWindow::MenuItemsChanged, calculations, update);
    QObject::connect(file, &QMenu::aboutToShow, calculations, update);

    EditMenu* edit = EditMenu::AddTo(bar);
    edit->Menu->addSeparator()->setObjectName(QStringLiteral("EditPreferencesSeparator"));
    QAction* preferences =
        AddItem(edit->Menu, "EditPreferences", App::kPreferences(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setMenuRole(QAction::PreferencesRole);
    QObject::connect(preferences, &QAction::triggered, &app, [&app] { app._EditPreferences_Action(); });

    QMenu* help = AddMenu(bar, "HelpMenu", tr("&Help"));
    QAction* about = AddItem(help, "HelpAboutWrenbox", tr("&About Wrenbox"), QKeySequence());
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, &app, [&app] { app._HelpAboutWrenbox_Action(); });

    window.setMenuBar(bar);
    return bar;
}

QMenuBar* MenuBars::InstallCalculationMenuBar(App& app, QMainWindow& window) {
    auto* bar = new QMenuBar(&window);
    bar->setObjectName(QStringLiteral("calculationMenuBar"));
    QMenu* file = AddMenu(bar, "FileMenu", tr("&File"));
    mAddQuit(app, file);
    EditMenu::AddTo(bar);
    AddMenu(bar, "HelpMenu", tr("&Help"));
    window.setMenuBar(bar);
    return bar;
}
