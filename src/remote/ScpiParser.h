#pragma once

#include "remote/ScpiCommand.h"

#include <QByteArray>
#include <QList>

// Splits one line into its commands. After ";" a header continues at the level of the previous
// command (its path without the last mnemonic); after ";:" (or a leading ":") at the root; common
// commands ("*RST") leave the level as it was. A command that cannot be parsed comes last, with
// its error set.
class ScpiParser {
public:
    static QList<ScpiCommand> Parse(const QByteArray& line);
};
