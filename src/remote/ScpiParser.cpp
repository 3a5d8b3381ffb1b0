#include "remote/ScpiParser.h"

#include "remote/ScpiError.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

QByteArray Trimmed(const QByteArray& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && IsSpace(text[from]))
        ++from;
    while (to > from && IsSpace(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Splits at `separator` outside quoted strings; false when a quote is left open.
bool SplitOutsideQuotes(const QByteArray& text, char separator, QList<QByteArray>* parts) {
    char quote = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote closes and reopens: the same result
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            parts->append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    parts->append(text.mid(start));
    return quote == 0;
}

bool IsMnemonic(const QByteArray& word) {
    if (word.isEmpty() || !IsLetter(word[0]))
        return false;
    for (char c : word)
        if (!IsLetter(c) && !IsDigit(c) && c != '_')
            return false;
    return true;
}

// A decimal number with an optional exponent, then an optional unit suffix.
bool ParseNumber(const QByteArray& text, ScpiParameter* parameter) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && IsDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        qsizetype exponentDigits = 0;
        while (j < n && IsDigit(text[j]))
            ++j, ++exponentDigits;
        // "1E" is not a number with the suffix "E": exponents need digits.
        if (exponentDigits == 0)
            return false;
        i = j;
    }
    bool ok = false;
    const QByteArray number = text.left(i);
    const double value = number.toDouble(&ok);
    if (!ok && number.size() > 0) {
        // Out of the double range: too small a magnitude is zero; too large still is a number,
        // just not one any setting takes.
        const qsizetype e = std::max(number.indexOf('e'), number.indexOf('E'));
        if (e > 0 && number.at(e + 1) == '-')
            parameter->Number = 0.0;
        else
            parameter->Number = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    } else {
        parameter->Number = value;
    }
    qsizetype s = i;
    while (s < n && IsSpace(text[s]))
        ++s;
    const QByteArray suffix = text.mid(s);
    for (char c : suffix)
        if (!IsLetter(c))
            return false;
    parameter->Type = ScpiParameter::Kind::Number;
    parameter->Suffix = suffix.toUpper();
    return true;
}

// One parameter; the error code when it is none of the kinds.
int ParseParameter(const QByteArray& raw, ScpiParameter* parameter) {
    const QByteArray text = Trimmed(raw);
    if (text.isEmpty())
        return ScpiError::SyntaxError;
    const char first = text[0];
    if (first == '"' || first == '\'') {
        if (text.size() < 2 || text.back() != first)
            return ScpiError::SyntaxError;
        QByteArray content;
        for (qsizetype i = 1; i < text.size() - 1; ++i) {
            const char c = text[i];
            if (c == first) {
                // Only a doubled quote may stand inside.
                if (i + 1 >= text.size() - 1 || text[i + 1] != first)
                    return ScpiError::SyntaxError;
                ++i;
            }
            content.append(c);
        }
        parameter->Type = ScpiParameter::Kind::String;
        parameter->Text = content;
        return ScpiError::None;
    }
    if (IsDigit(first) || first == '+' || first == '-' || first == '.')
        return ParseNumber(text, parameter) ? ScpiError::None : ScpiError::SyntaxError;
    if (!IsMnemonic(text))
        return ScpiError::SyntaxError;
    parameter->Type = ScpiParameter::Kind::Word;
    parameter->Suffix = text.toUpper();
    return ScpiError::None;
}

} // namespace

QList<ScpiCommand> ScpiParser::Parse(const QByteArray& line) {
    QList<ScpiCommand> commands;
    QList<QByteArray> units;
    if (!SplitOutsideQuotes(line, ';', &units)) {
        ScpiCommand broken;
        broken.Error = ScpiError::SyntaxError;
        commands.append(broken);
        return commands;
    }
    QList<QByteArray> level;
    for (qsizetype u = 0; u < units.size(); ++u) {
        QByteArray unit = Trimmed(units[u]);
        if (unit.isEmpty()) {
            // Blank lines and a trailing ";" are nothing; an empty command between two is wrong.
            if (u == 0 || u == units.size() - 1)
                continue;
            ScpiCommand broken;
            broken.Error = ScpiError::SyntaxError;
            commands.append(broken);
            return commands;
        }
        ScpiCommand command;
        qsizetype headerEnd = 0;
        while (headerEnd < unit.size() && !IsSpace(unit[headerEnd]))
            ++headerEnd;
        QByteArray header = unit.left(headerEnd);
        const QByteArray parameters = Trimmed(unit.mid(headerEnd));
        if (header.endsWith('?')) {
            command.Query = true;
            header.chop(1);
        }
        bool fine = true;
        bool fromRoot = false;
        if (header.startsWith(':')) {
            fromRoot = true;
            header.remove(0, 1);
        }
        if (header.startsWith('*')) {
            command.Common = true;
            const QByteArray name = header.mid(1);
            fine = IsMnemonic(name);
            command.Path.append(name.toUpper());
        } else {
            if (!fromRoot)
                command.Path = level;
            const QList<QByteArray> words = header.split(':');
            for (const QByteArray& word : words) {
                if (!IsMnemonic(word)) {
                    fine = false;
                    break;
                }
                command.Path.append(word.toUpper());
            }
        }
        if (!fine) {
            command.Error = ScpiError::SyntaxError;
            commands.append(command);
            return commands;
        }
        if (!parameters.isEmpty()) {
            QList<QByteArray> raws;
            SplitOutsideQuotes(parameters, ',', &raws);
            for (const QByteArray& raw : raws) {
                ScpiParameter parameter;
                const int error = ParseParameter(raw, &parameter);
                if (error != ScpiError::None) {
                    command.Error = error;
                    commands.append(command);
                    return commands;
                }
                command.Parameters.append(parameter);
            }
        }
        if (!command.Common) {
            level = command.Path;
            level.removeLast();
        }
        commands.append(command);
    }
    return commands;
}
