#include "remote/ScpiError.h"

QByteArray ScpiError::Text(int code) {
    switch (code) {
    case None:
        return "No error";
    case SyntaxError:
        return "Syntax error";
    case DataTypeError:
        return "Data type error";
    case ParameterNotAllowed:
        return "Parameter not allowed";
    case MissingParameter:
        return "Missing parameter";
    case UndefinedHeader:
        return "Undefined header";
    case InvalidSuffix:
        return "Invalid suffix";
    case CommandProtected:
        return "Command protected";
    case SettingsConflict:
        return "Settings conflict";
    case DataOutOfRange:
        return "Data out of range";
    case TooMuchData:
        return "Too much data";
    case IllegalParameterValue:
        return "Illegal parameter value";
    case HardwareError:
        return "Hardware error";
    case HardwareMissing:
        return "Hardware missing";
    case SystemError:
        return "System error";
    case QueueOverflow:
        return "Queue overflow";
    }
    return "Error";
}

QByteArray ScpiError::Line(int code) {
    return QByteArray::number(code) + ",\"" + Text(code) + '"';
}
