#pragma once

#include "remote/ScpiParameter.h"

#include <QByteArray>
#include <QList>

// One command of a line, its header resolved against the compound rules: the full path of
// mnemonics from the root, upper case, as typed (short or long forms).
struct ScpiCommand {
    QList<QByteArray> Path;
    // "*IDN?" and its kind: Path holds the single name without the star.
    bool Common = false;
    bool Query = false;
    QList<ScpiParameter> Parameters;
    // Non-zero when the command could not be parsed: the error to report (the rest of the line is
    // not run).
    int Error = 0;
};
