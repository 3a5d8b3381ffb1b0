/*
 * Keeps one input per keyword by position: Set and Get find the keyword's index in Keywords and
 * use the slot at that index in Inputs.
 */
#include "calc/CalculationContext.h"

#include "session/ChannelCatalogue.h"

CalculationContext::CalculationContext() : CalculationContext(ChannelCatalogue::Standard()->Keywords()) {}

CalculationContext::CalculationContext(const QStringList& keywords)
    : Keywords(keywords), Inputs(keywords.size(), 0.0) {}

void CalculationContext::Set(const QString& keyword, double value) {
    // indexOf matches letter case exactly, so callers must pass keywords in lower case.
    const qsizetype i = Keywords.indexOf(keyword);
    if (i >= 0)
        Inputs[i] = value;
}

double CalculationContext::Get(const QString& keyword) const {
    const qsizetype i = Keywords.indexOf(keyword);
    return i >= 0 ? Inputs[i] : 0.0;
}
