#pragma once

#include <QString>

#include <functional>

class CustomLabel;
class QAccessibleEvent;
class QWidget;

// What assistive technology (a screen reader, a braille display) is told about our own controls,
// beyond what Qt says about its standard ones by itself.
namespace Accessible {

// Installs the accessible interfaces of our own controls: a readout says what it measures as its
// name and its reading with the unit in words as its value and description; a link label is a
// link that can be pressed. Called by the controls themselves; installing twice does nothing.
void InstallInterfaces();

// Gives a widget of one of our own classes (a canvas, a warning mark; Qt's own classes keep their
// interfaces) another role than its class has, such as an alert for a mark that shows only with a
// warning: AT-SPI tells a screen reader when an alert appears.
void SetRole(QWidget* widget, int role);

// The unit suffix a readout shows ("V", "µs", "%"...) as a screen reader should speak it.
QString SpokenUnit(const QString& units);
// The readout's reading as it is spoken: "3.300 volts", or "no reading".
QString SpokenReading(const CustomLabel& readout);
// What a readout's description says: the spoken reading, then its warning if it has one.
QString ReadoutDescription(const CustomLabel& readout);

// Tells assistive technology that the widget's value (its description) changed. Free while no
// assistive technology is listening.
void NotifyValueChanged(QWidget* widget);

// For tests: sees every event the two functions above raise, also while no assistive technology
// listens (offscreen there is none). Empty to stop.
void SetEventObserver(std::function<void(QAccessibleEvent*)> observer);

// Announces a warning that has just appeared on `widget`: the widget's description becomes the
// warning's text, then an alert is raised on it.
void Announce(QWidget* widget, const QString& text);

} // namespace Accessible
