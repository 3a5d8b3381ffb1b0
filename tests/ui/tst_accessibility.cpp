#include "SimulatedBench.h"
#include "WindowOnSession.h"
#include "sim/SimulatorThread.h"
#include "ui/AboutWindow.h"
#include "ui/Accessible.h"
#include "ui/CalculationWindow.h"
#include "ui/Canvas.h"
#include "ui/CustomLabel.h"
#include "ui/CustomTextField.h"
#include "ui/HistoryWindow.h"
#include "ui/LinkLabel.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/PreferencesWindow.h"
#include "ui/SupplyOnCheckBox.h"
#include "ui/logWindow.h"
#include "ui/warningSplash.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The session's message line with the meaning its English text stands for.
InstrumentSession::Message MessageOf(const QString& text, InstrumentSession::MessageColor color,
                                     bool visible) {
    using K = InstrumentSession::MessageKind;
    K kind = K::None;
    if (text == InstrumentSession::kOverCurrent)
        kind = K::OverCurrent;
    else if (text == InstrumentSession::kExternalPowerAvailable)
        kind = K::ExternalPowerAvailable;
    else if (text == InstrumentSession::kNegativeExternalVoltage)
        kind = K::NegativeExternalVoltage;
    return {kind, text, color, visible};
}

using Role = QAccessible::Role;

bool IsInteractive(Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

QString RoleName(Role role) {
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// Every node under `root`, depth first.
void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
    if (!root || depth > 40)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        Walk(root->child(i), visit, depth + 1);
}

// The interactive nodes and readouts of a window that have no name, each with its role and object.
QStringList Unnamed(QWidget* window) {
    QStringList found;
    Walk(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface* node) {
        const bool readout = qobject_cast<CustomLabel*>(node->object()) != nullptr;
        if (!readout && !IsInteractive(node->role()))
            return;
        if (node->text(QAccessible::Name).trimmed().isEmpty())
            found.append(RoleName(node->role()) + QLatin1Char(' ') +
                         (node->object() ? node->object()->objectName() : QStringLiteral("(no object)")) +
                         QLatin1String(" in ") +
                         (node->object() ? QString::fromLatin1(node->object()->metaObject()->className())
                                         : QString()));
    });
    return found;
}

QAccessibleInterface* FindByName(QWidget* window, const QString& name) {
    QAccessibleInterface* found = nullptr;
    Walk(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface* node) {
        if (!found && node->text(QAccessible::Name) == name)
            found = node;
    });
    return found;
}

struct Seen {
    QAccessible::Event type;
    QPointer<QObject> object;
};
QList<Seen>* gSeen = nullptr;

void RecordEvent(QAccessibleEvent* event) {
    if (gSeen)
        gSeen->append({event->type(), event->object()});
}

} // namespace

// What a screen reader and a keyboard-only user meet in the windows, offscreen.
class TestAccessibility : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<WindowOnSession> mWindow;
    std::unique_ptr<CalculationWindow> mCalculations;
    QList<Seen> mSeen;

    MainWindow* OpenMainWindow() {
        mWindow = std::make_unique<WindowOnSession>([this] { return mBench->Devices(); });
        mCalculations = std::make_unique<CalculationWindow>(mWindow->Session());
        mWindow->Window()->SetCalculationWindow(mCalculations.get());
        mWindow->Window()->show();
        return mWindow->Window();
    }

    static void WaitConnected(MainWindow* w) {
        QTRY_VERIFY_WITH_TIMEOUT(w->PowerSupplyOn->isEnabled(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->currentSerialNumber().isEmpty(), 5000);
    }

    bool SawEvent(QAccessible::Event type, QObject* object) const {
        for (const Seen& s : mSeen)
            if (s.type == type && s.object == object)
                return true;
        return false;
    }

    // The object names Tab visits from `first`, until it comes back to it (or 40 steps).
    static QStringList TabWalk(QWidget* window, QWidget* first) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return {QStringLiteral("window not active")};
        first->setFocus(Qt::TabFocusReason);
        QStringList visited;
        QWidget* at = QApplication::focusWidget();
        for (int i = 0; i < 40 && at; ++i) {
            visited.append(at->objectName());
            QTest::keyClick(at, Qt::Key_Tab);
            at = QApplication::focusWidget();
            if (at == first)
                break;
        }
        return visited;
    }

private slots:
    void initTestCase() {
        SimulatedBench::AvoidSystemBus();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QAccessible::setActive(true);
    }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        MessageBox::SetPresenter(qApp, [](QWidget*, const QString&) {});
        mSeen.clear();
        gSeen = &mSeen;
        // Offscreen there is no platform bridge, so QAccessible is never active and an update
        // handler would see nothing: the windows' own events are watched where they are raised.
        Accessible::SetEventObserver(RecordEvent);
    }

    void cleanup() {
        Accessible::SetEventObserver({});
        gSeen = nullptr;
        mCalculations.reset();
        mWindow.reset();
        mBench.reset();
        MessageBox::SetPresenter(qApp, {});
    }

    // No button, box, field, link or readout goes unnamed in any of the windows.
    void everyControlHasAName_data() {
        QTest::addColumn<QString>("which");
        for (const char* which :
             {"main", "calculation", "history", "log", "preferences", "About", "agreement"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void everyControlHasAName() {
        QFETCH(QString, which);
        QTemporaryDir logs;
        std::unique_ptr<QWidget> owned;
        std::unique_ptr<HistoryWindow> history;
        QWidget* window = nullptr;
        if (which == "main" || which == "calculation" || which == "history") {
            MainWindow* main = OpenMainWindow();
            window = main;
            if (which == "calculation") {
                mCalculations->show();
                window = mCalculations.get();
            } else if (which == "history") {
                history = std::make_unique<HistoryWindow>(mWindow->Session());
                history->show();
                window = history.get();
            }
        } else if (which == "log") {
            owned = std::make_unique<logWindow>(0, 0, logs.path());
        } else if (which == "preferences") {
            owned = std::make_unique<PreferencesWindow>();
        } else if (which == "About") {
            owned = std::make_unique<AboutWindow>();
        } else {
            owned = std::make_unique<warningSplash>();
        }
        if (owned) {
            owned->setAttribute(Qt::WA_DeleteOnClose, false);
            owned->show();
            window = owned.get();
        }
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList unnamed = Unnamed(window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
    }

    void spokenUnits_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("volts") << "V"
                               << "volts";
        QTest::newRow("millivolts") << "mV"
                                    << "millivolts";
        QTest::newRow("amperes") << "A"
                                 << "amperes";
        QTest::newRow("milliamperes") << "mA"
                                      << "milliamperes";
        QTest::newRow("watts") << "W"
                               << "watts";
        QTest::newRow("hertz") << "Hz"
                               << "hertz";
        QTest::newRow("kilohertz") << "kHz"
                                   << "kilohertz";
        QTest::newRow("seconds") << "s"
                                 << "seconds";
        QTest::newRow("milliseconds") << "ms"
                                      << "milliseconds";
        QTest::newRow("microseconds") << QString::fromUtf8("µs") << "microseconds";
        QTest::newRow("percent") << "%"
                                 << "percent";
        QTest::newRow("none") << ""
                              << "";
    }
    void spokenUnits() {
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        QCOMPARE(Accessible::SpokenUnit(shown), spoken);
    }

    // The voltmeter's result is found by its name and speaks the simulator's voltage in words; a
    // change of the reading is told to assistive technology.
    void voltmeterReadoutSpeaksTheReading() {
        SimulatorOptions options;
        options.Voltmeter = 3.3;
        SimulatorThread* sim = mBench->AddSimulator(options);
        MainWindow* w = OpenMainWindow();

        QAccessibleInterface* readout = FindByName(w, QStringLiteral("Voltmeter result"));
        QVERIFY(readout);
        QCOMPARE(readout->object(), static_cast<QObject*>(w->VoltmeterResult));
        QCOMPARE(readout->text(QAccessible::Value), QString("no reading"));
        WaitConnected(w);
        QTRY_COMPARE_WITH_TIMEOUT(readout->text(QAccessible::Value), QString("3.300 volts"), 3000);
        QCOMPARE(readout->text(QAccessible::Description), QString("3.300 volts"));
        QCOMPARE(readout->role(), QAccessible::StaticText);

        mSeen.clear();
        sim->SetVoltmeter(-1.25);
        QTRY_COMPARE_WITH_TIMEOUT(readout->text(QAccessible::Value), QString("-1.250 volts"), 3000);
        QVERIFY(SawEvent(QAccessible::DescriptionChanged, w->VoltmeterResult));

        // The other readouts say what they measure with their units in words.
        QTRY_VERIFY_WITH_TIMEOUT(
            FindByName(w, "Frequency")->text(QAccessible::Value).endsWith(QLatin1String(" hertz")), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(
            FindByName(w, "Period")->text(QAccessible::Value).endsWith(QLatin1String(" microseconds")), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(
            FindByName(w, "Duty cycle")->text(QAccessible::Value).endsWith(QLatin1String(" percent")), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(
            FindByName(w, "Output current")->text(QAccessible::Value).endsWith(QLatin1String(" amperes")),
            3000);
        QTRY_VERIFY_WITH_TIMEOUT(
            FindByName(w, "Output power")->text(QAccessible::Value).endsWith(QLatin1String(" watts")), 3000);
    }

    // A real over current, from the simulated supply shorted: the message line raises an alert
    // with the warning in words, once.
    void overCurrentRaisesAnAlert() {
        SimulatorOptions options;
        options.Load = 0.1;
        mBench->AddSimulator(options);
        MainWindow* w = OpenMainWindow();
        WaitConnected(w);
        mSeen.clear();
        w->PowerSupplyOn->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(w->PowerSupplyMessage->text(), QString("Over Current"), 5000);
        QVERIFY(SawEvent(QAccessible::Alert, w->PowerSupplyMessage));
        QVERIFY(w->PowerSupplyMessage->accessibleDescription().contains("over current"));
        QVERIFY(w->PowerSupplyWarningMark->isVisibleTo(w));
        int alerts = 0;
        QTest::qWait(500);
        for (const Seen& s : mSeen)
            alerts += s.type == QAccessible::Alert && s.object == w->PowerSupplyMessage ? 1 : 0;
        QCOMPARE(alerts, 1);
    }

    // Every warning shown in colour is also told in text or a symbol, and in what a screen reader
    // is given.
    void warningsAreNotColourAlone_data() {
        QTest::addColumn<QString>("state");
        for (const char* state : {"over current", "negative external voltage", "external danger",
                                  "voltmeter danger", "contact lost"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }
    void warningsAreNotColourAlone() {
        QFETCH(QString, state);
        MainWindow* w = OpenMainWindow();
        InstrumentSession& session = w->Session();
        using C = InstrumentSession::MessageColor;
        QWidget* warned = w->PowerSupplyMessage;
        QString words;
        if (state == "over current") {
            emit session.MessageChanged(&session,
                                        MessageOf(InstrumentSession::kOverCurrent, C::OverCurrent, true));
            words = "over current";
        } else if (state == "negative external voltage") {
            emit session.MessageChanged(
                &session, MessageOf(InstrumentSession::kNegativeExternalVoltage, C::NegativeExternal, true));
            words = "negative external voltage";
        } else if (state == "external danger") {
            emit session.MessageChanged(
                &session, MessageOf(InstrumentSession::kExternalPowerAvailable, C::ExternalDanger, true));
            words = "Danger";
        } else if (state == "voltmeter danger") {
            emit session.DangerLevelChanged(&session, InstrumentSession::DangerVoltmeter);
            warned = w->VoltmeterVoltage;
            words = "Danger";
            QCOMPARE(w->VoltmeterVoltage->Warning(), MainWindow::VoltmeterDangerWarning());
            QVERIFY(w->VoltmeterVoltage->toolTip().contains(words));
            QVERIFY(w->VoltmeterVoltageLabel->accessibleDescription().contains(words));
            // The mark sits in the margin left of the readout, never over it.
            QVERIFY(w->VoltmeterWarningMark->isVisibleTo(w));
            QCOMPARE(w->VoltmeterWarningMark->text(), CustomLabel::WarningSymbol());
            QVERIFY(w->VoltmeterWarningMark->geometry().right() < w->VoltmeterVoltage->geometry().left());
            QVERIFY(w->VoltmeterWarningMark->geometry().left() >= 0);
            QCOMPARE(w->VoltmeterWarningMark->geometry().top(), w->VoltmeterVoltage->geometry().top());
            QVERIFY(QFontMetrics(w->VoltmeterWarningMark->font())
                        .horizontalAdvance(CustomLabel::WarningSymbol()) <= w->VoltmeterWarningMark->width());
            QCOMPARE(QAccessible::queryAccessibleInterface(w->VoltmeterWarningMark)->role(),
                     QAccessible::AlertMessage);
        } else {
            emit session.ContactLostChanged(&session, true);
            warned = w->DisconnectHeaderCanvas;
            words = MainWindow::kUnableToCommunicate();
            QCOMPARE(QAccessible::queryAccessibleInterface(warned)->role(), QAccessible::AlertMessage);
        }
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(warned);
        QVERIFY(node);
        QVERIFY2(node->text(QAccessible::Description).contains(words, Qt::CaseInsensitive) ||
                     node->text(QAccessible::Name).contains(words, Qt::CaseInsensitive),
                 qPrintable(node->text(QAccessible::Name) + " / " + node->text(QAccessible::Description)));
        QVERIFY(SawEvent(QAccessible::Alert, warned));
        if (warned == w->PowerSupplyMessage) {
            // The mark is seen, the tool tip says it, and the message still fits its line.
            QVERIFY(w->PowerSupplyWarningMark->isVisibleTo(w));
            QCOMPARE(w->PowerSupplyWarningMark->text(), CustomLabel::WarningSymbol());
            // The mark is an alert that shows with the warning, named by it.
            QAccessibleInterface* mark = QAccessible::queryAccessibleInterface(w->PowerSupplyWarningMark);
            QCOMPARE(mark->role(), QAccessible::AlertMessage);
            QVERIFY(mark->text(QAccessible::Name).contains(words, Qt::CaseInsensitive));
            QVERIFY(!mark->state().invisible);
            QVERIFY(w->PowerSupplyMessage->toolTip().contains(words, Qt::CaseInsensitive));
            const QMargins margins = w->PowerSupplyMessage->contentsMargins();
            QVERIFY(QFontMetrics(w->PowerSupplyMessage->font())
                        .horizontalAdvance(w->PowerSupplyMessage->text()) <=
                    w->PowerSupplyMessage->width() - margins.left() - margins.right());
            // Gone with the warning.
            emit session.MessageChanged(
                &session, MessageOf(InstrumentSession::kExternalPowerAvailable, C::Normal, true));
            QVERIFY(!w->PowerSupplyWarningMark->isVisibleTo(w));
            QVERIFY(w->PowerSupplyMessage->toolTip().isEmpty());
        }
        if (state == "voltmeter danger") {
            emit session.DangerLevelChanged(&session, InstrumentSession::DangerNone);
            QVERIFY(w->VoltmeterVoltage->Warning().isEmpty());
            QVERIFY(!w->VoltmeterWarningMark->isVisibleTo(w));
            QVERIFY(!node->text(QAccessible::Description).contains(words));
        }
    }

    // The publishing mark has a symbol of its own per state, so that it reads without its colour.
    void publishingMarkIsASymbolPerState() {
        using M = MainWindow::PublishingMark;
        MainWindow* w = OpenMainWindow();
        QSet<QString> symbols;
        for (M mark : {M::Connecting, M::Publishing, M::Unreachable}) {
            w->ShowPublishing(mark, "refused");
            QCOMPARE(w->PublishingLabel->text(), MainWindow::PublishingSymbol(mark));
            QVERIFY(!w->PublishingLabel->accessibleDescription().isEmpty());
            symbols.insert(w->PublishingLabel->text());
        }
        QCOMPARE(symbols.size(), 3);
        QCOMPARE(MainWindow::PublishingSymbol(M::Publishing), QString::fromUtf8("●"));
        QCOMPARE(MainWindow::PublishingSymbol(M::Unreachable), QString::fromUtf8("✕"));
        QVERIFY(MainWindow::PublishingSymbol(M::Off) != MainWindow::PublishingSymbol(M::Publishing));

        // Remote control reachable from the network says so in its text, not in orange alone.
        w->ShowRemoteControl(true, 1, true);
        QVERIFY(w->RemoteControlLabel->text().contains("net"));
        QVERIFY(w->RemoteControlLabel->accessibleDescription().contains("network"));
    }

    // Tab visits the main window's controls as they are read, left to right, top to bottom.
    void mainWindowTabOrder() {
        mBench->AddSimulator();
        MainWindow* w = OpenMainWindow();
        WaitConnected(w);
        const QStringList expected = {
            "SerialPortPopup",
            "RescanButton",
            "BlinkButton",
            "CalculationsButton",
            "VoltmeterOffset",
            "VoltmeterOffsetSetButton",
            "VoltmeterOffsetResetButton",
            "VoltmeterMaxMinResetButton",
            "CounterTimerThreshold",
            "CounterTimerPulseCountResetButton",
            "PowerSupplyOn",
            "PowerSupplyOutputVoltage",
            "PowerSupplyMaxVoltage",
            "PowerSupplyOutputCurrent",
            "PowerSupplyMaxCurrent",
        };
        QCOMPARE(TabWalk(w, w->SerialPortPopup), expected);
    }

    // In the other windows, whose controls sit in layouts, Tab reaches every control that can take
    // the focus.
    void tabReachesEveryControl_data() {
        QTest::addColumn<QString>("which");
        for (const char* which : {"calculation", "history", "log", "preferences", "About"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void tabReachesEveryControl() {
        QFETCH(QString, which);
        QTemporaryDir logs;
        std::unique_ptr<QWidget> owned;
        std::unique_ptr<HistoryWindow> history;
        QWidget* window = nullptr;
        if (which == "calculation" || which == "history") {
            mBench->AddSimulator();
            MainWindow* main = OpenMainWindow();
            WaitConnected(main);
            if (which == "calculation") {
                mCalculations->show();
                window = mCalculations.get();
            } else {
                history = std::make_unique<HistoryWindow>(mWindow->Session());
                history->show();
                window = history.get();
            }
        } else {
            if (which == "log")
                owned = std::make_unique<logWindow>(0, 0, logs.path());
            else if (which == "preferences")
                owned = std::make_unique<PreferencesWindow>();
            else
                owned = std::make_unique<AboutWindow>();
            owned->setAttribute(Qt::WA_DeleteOnClose, false);
            owned->show();
            window = owned.get();
        }
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QList<QWidget*> focusable;
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                !w->focusProxy() && w->window() == window)
                focusable.append(w);
        QVERIFY(!focusable.isEmpty());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* first = focusable.first();
        first->setFocus(Qt::TabFocusReason);
        QList<QWidget*> visited;
        QWidget* at = QApplication::focusWidget();
        for (int i = 0; i < 200 && at && !visited.contains(at); ++i) {
            visited.append(at);
            QTest::keyClick(at, Qt::Key_Tab);
            at = QApplication::focusWidget();
        }
        QStringList missed;
        for (QWidget* w : focusable)
            if (!visited.contains(w))
                missed.append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                              w->accessibleName() + QLatin1Char(' ') + w->objectName());
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
    }

    // The About window's link is reached with Tab and followed with Space or Enter.
    void linkWorksFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void linkWorksFromTheKeyboard() {
        QFETCH(int, key);
        AboutWindow about;
        about.setAttribute(Qt::WA_DeleteOnClose, false);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(TabWalk(&about, about.WebsiteLabel), QStringList({"WebsiteLabel", "PushButton1"}));
        QSignalSpy followed(about.WebsiteLabel, &LinkLabel::Action);
        about.WebsiteLabel->setFocus(Qt::TabFocusReason);
        QTest::keyClick(about.WebsiteLabel, Qt::Key(key));
        QCOMPARE(followed.count(), 1);
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(about.WebsiteLabel);
        QCOMPARE(link->role(), QAccessible::Link);
        QVERIFY(link->actionInterface());
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(followed.count(), 2);
    }

    // A focused custom-drawn control looks different from an unfocused one, in the light and the
    // dark appearance.
    void focusIsVisible_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusIsVisible() {
        QFETCH(bool, dark);
        const QPalette original = QApplication::palette();
        if (dark) {
            QPalette p = original;
            for (auto group : {QPalette::Active, QPalette::Inactive}) {
                p.setColor(group, QPalette::Window, QColor(40, 40, 40));
                p.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
                p.setColor(group, QPalette::Base, QColor(30, 30, 30));
                p.setColor(group, QPalette::Text, QColor(230, 230, 230));
                p.setColor(group, QPalette::Button, QColor(50, 50, 50));
                p.setColor(group, QPalette::ButtonText, QColor(230, 230, 230));
            }
            QApplication::setPalette(p);
        }
        AboutWindow about;
        about.setAttribute(Qt::WA_DeleteOnClose, false);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        about.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&about));
        SupplyOnCheckBox box(QStringLiteral("ON"), &about);
        box.setGeometry(10, 10, 60, 20);
        box.show();
        LogView log(&about);
        log.setGeometry(10, 40, 100, 60);
        log.show();
        for (QWidget* control : std::initializer_list<QWidget*>{about.WebsiteLabel, &box, &log}) {
            about.PushButton1->setFocus();
            const QImage unfocused = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            QVERIFY(control->hasFocus());
            const QImage focused = control->grab().toImage();
            QVERIFY2(unfocused != focused, control->metaObject()->className());
        }
        QApplication::setPalette(original);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
