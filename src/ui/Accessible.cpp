#include "ui/Accessible.h"

#include "ui/CustomLabel.h"
#include "ui/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("Accessible", text);
}

// A readout: its name is what it measures, its value the reading with the unit in words. The
// description carries the value too, because that is the text AT-SPI hands a screen reader.
class ReadoutInterface : public QAccessibleWidget {
public:
    explicit ReadoutInterface(CustomLabel* readout) : QAccessibleWidget(readout, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        const auto* readout = static_cast<const CustomLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            return readout->accessibleName();
        case QAccessible::Value:
            return Accessible::SpokenReading(*readout);
        case QAccessible::Description:
            return Accessible::ReadoutDescription(*readout);
        default:
            break;
        }
        return QAccessibleWidget::text(t);
    }
};

// A link label: a link that can be pressed like a button.
class LinkInterface : public QAccessibleWidget {
public:
    explicit LinkInterface(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        const auto* link = static_cast<const LinkLabel*>(widget());
        if (t == QAccessible::Name)
            return link->accessibleName().isEmpty() ? link->text() : link->accessibleName();
        if (t == QAccessible::Value)
            return link->URL;
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            static_cast<LinkLabel*>(widget())->Activate();
        else
            QAccessibleWidget::doAction(action);
    }
};

const char* const kRoleProperty = "accessibleRole";

// A widget with the role it was given, otherwise as any widget.
class RoleInterface : public QAccessibleWidget {
public:
    RoleInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                return label->text();
        return QAccessibleWidget::text(t);
    }
};

std::function<void(QAccessibleEvent*)>& Observer() {
    static std::function<void(QAccessibleEvent*)> observer;
    return observer;
}

bool Listening() {
    return QAccessible::isActive() || Observer();
}

void Raise(QAccessibleEvent& event) {
    if (Observer())
        Observer()(&event);
    QAccessible::updateAccessibility(&event);
}

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("CustomLabel"))
        return new ReadoutInterface(static_cast<CustomLabel*>(object));
    if (className == QLatin1String("LinkLabel"))
        return new LinkInterface(static_cast<LinkLabel*>(object));
    if (const QVariant role = object->property(kRoleProperty); role.isValid())
        return new RoleInterface(static_cast<QWidget*>(object), QAccessible::Role(role.toInt()));
    return nullptr;
}

} // namespace

namespace Accessible {

void InstallInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void SetRole(QWidget* widget, int role) {
    InstallInterfaces();
    widget->setProperty(kRoleProperty, role);
    // An interface made before (by an event about the widget) would keep the class's role.
    if (QAccessible::isActive())
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QString SpokenUnit(const QString& units) {
    struct Word {
        const char* shown;
        const char* spoken;
    };
    static const Word words[] = {
        {"V", QT_TRANSLATE_NOOP("Accessible", "volts")},
        {"mV", QT_TRANSLATE_NOOP("Accessible", "millivolts")},
        {"A", QT_TRANSLATE_NOOP("Accessible", "amperes")},
        {"mA", QT_TRANSLATE_NOOP("Accessible", "milliamperes")},
        {"W", QT_TRANSLATE_NOOP("Accessible", "watts")},
        {"Hz", QT_TRANSLATE_NOOP("Accessible", "hertz")},
        {"kHz", QT_TRANSLATE_NOOP("Accessible", "kilohertz")},
        {"s", QT_TRANSLATE_NOOP("Accessible", "seconds")},
        {"ms", QT_TRANSLATE_NOOP("Accessible", "milliseconds")},
        {"µs", QT_TRANSLATE_NOOP("Accessible", "microseconds")},
        {"%", QT_TRANSLATE_NOOP("Accessible", "percent")},
    };
    const QString bare = units.trimmed();
    for (const Word& w : words)
        if (bare == QString::fromUtf8(w.shown))
            return Tr(w.spoken);
    return bare;
}

QString SpokenReading(const CustomLabel& readout) {
    if (readout.CurrentValue().IsNull())
        return Tr("no reading");
    const QString unit = SpokenUnit(readout.Units());
    const QString number = readout.CurrentValueString();
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}

QString ReadoutDescription(const CustomLabel& readout) {
    if (readout.Warning().isEmpty())
        return SpokenReading(readout);
    return Tr("%1, warning: %2").arg(SpokenReading(readout), readout.Warning());
}

void NotifyValueChanged(QWidget* widget) {
    if (!Listening())
        return;
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    Raise(event);
}

void SetEventObserver(std::function<void(QAccessibleEvent*)> observer) {
    Observer() = std::move(observer);
}

void Announce(QWidget* widget, const QString& text) {
    widget->setAccessibleDescription(text);
    if (!Listening())
        return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    Raise(event);
}

} // namespace Accessible
