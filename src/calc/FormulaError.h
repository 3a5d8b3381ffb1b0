#pragma once

#include <QString>

#include <stdexcept>

// A formula that cannot be compiled or run. The message is meant for the user; the position is a
// character index into the source text, or -1 when the fault has no place.
class FormulaError : public std::runtime_error {
public:
    FormulaError(const QString& message, qsizetype position)
        : std::runtime_error(message.toStdString()), mMessage(message), mPosition(position) {}

    QString Message() const { return mMessage; }
    qsizetype Position() const { return mPosition; }

private:
    QString mMessage;
    qsizetype mPosition;
};
