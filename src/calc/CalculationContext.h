#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a running formula sees: one input per keyword (the keyword's output value), the running
// time, and the result it writes. Inputs keep their last value until written again, so a keyword
// the calculation no longer holds reads as it last was, and the result survives a failed run.
class CalculationContext {
public:
    // The program's keywords (those of the standard channel catalogue).
    CalculationContext();
    // `keywords` in lower case, as formulas name them.
    explicit CalculationContext(const QStringList& keywords);

    QStringList Keywords;
    QList<double> Inputs;
    double usRunning = 0;
    float Result = 0;

    // The input of `keyword` (lower case); nothing for a keyword the context does not have.
    void Set(const QString& keyword, double value);
    double Get(const QString& keyword) const;

    // Seconds the calculation has been running.
    double sRunning() const { return usRunning / 1000000.0; }
};
