#include "support/SafetyAgreement.h"

#include <QCoreApplication>

QString SafetyAgreement::Text() {
    return QCoreApplication::translate(
        "SafetyAgreement",
        "You, the user(s), agree to all of the following:\n\n"
        "The user will not use the Wrenbox with voltages above 40 volts.\n\n"
        "The user will not connect any of the Wrenbox banana connectors to any A.C. power or neutral.\n\n"
        "The user will not connect the Wrenbox power supply outputs to other power sources to create "
        "higher or negative voltages.\n\n"
        "The user will observe all the warnings and cautions in the user manual.");
}
