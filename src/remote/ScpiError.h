#pragma once

#include <QByteArray>

// The error numbers the server reports and their texts.
class ScpiError {
public:
    enum Code : int {
        None = 0,
        SyntaxError = -102,
        DataTypeError = -104,
        ParameterNotAllowed = -108,
        MissingParameter = -109,
        UndefinedHeader = -113,
        InvalidSuffix = -131,
        CommandProtected = -203,
        SettingsConflict = -221,
        DataOutOfRange = -222,
        TooMuchData = -223,
        IllegalParameterValue = -224,
        HardwareError = -240,
        HardwareMissing = -241,
        SystemError = -310,
        QueueOverflow = -350,
    };

    static QByteArray Text(int code);
    // The form SYSTem:ERRor? answers with: -222,"Data out of range".
    static QByteArray Line(int code);
};
