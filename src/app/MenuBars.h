#pragma once

#include <QCoreApplication>
#include <QString>

class App;
class EditMenu;
class MainWindow;
class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

// The program's two menu bars, built in code. Every item carries the name of its command as its
// object name ("RescanMenu", "FileQuit", ...). Linux conventions: Ctrl where a Mac has Cmd,
// mnemonics on every menu and item, Preferences at the end of Edit, About in Help.
class MenuBars {
    Q_DECLARE_TR_FUNCTIONS(MenuBars)

public:
    // The main window's bar: File (show/hide calculation window, Log, Rescan, Quit), Edit (with
    // Preferences) and Help (About). Installed with QMainWindow::setMenuBar.
    static QMenuBar* InstallMainMenuBar(App& app, MainWindow& window);
    // The calculation window's bar: File (Quit), Edit, and an empty Help menu.
    static QMenuBar* InstallCalculationMenuBar(App& app, QMainWindow& window);

    // Ctrl+Q in a window of its own (log, About, preferences, licences) quits the program the same
    // way as the main window's Quit item: as a Quit item at the end of the window's File menu where
    // it has one, else as a shortcut of the window. A window that has it already is left alone.
    static void AddQuit(App& app, QWidget* window);

    // The menu item's text for the main window's show/hide text, with its mnemonic.
    static QString CalculationItemText(const QString& text);

private:
    static void mAddQuit(App& app, QMenu* file);
};
