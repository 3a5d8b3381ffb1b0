#pragma once

#include <QByteArray>

// One parameter of a command line as it was typed: a number (with its unit suffix, if any), a
// word such as ON or MAX, or a quoted string. What it means is decided by the command.
struct ScpiParameter {
    enum class Kind { Number, Word, String };
    Kind Type = Kind::Word;
    double Number = 0.0;
    // Upper case: the unit after a number ("MV"), or the word itself ("MAX").
    QByteArray Suffix;
    // A string's content, without its quotes.
    QByteArray Text;
};
