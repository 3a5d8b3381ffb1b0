#pragma once

#include "session/InstrumentSetting.h"

#include <QObject>
#include <QString>

class CustomTextField;
class InstrumentSession;

// Binds a numeric field to one of the session's settings: the field asks the setting for its
// limits, step and decimals, writes what the user enters through the session, and shows every
// change of the setting whoever made it. The field is read-only while a formula drives the setting.
class SettingBinding : public QObject {
    Q_OBJECT
public:
    SettingBinding(CustomTextField& field, InstrumentSession& session, InstrumentSetting::Id id);

    InstrumentSetting::Id Which() const { return mId; }
    // What the field says while a remote client holds the setting ("Set by remote client …"),
    // empty otherwise.
    static QString HolderText(const InstrumentSetting& setting);

private:
    void mFieldChanged(float value);
    // Shows `value`; `overTyping` also replaces text the user is typing.
    void mShow(float value, bool overTyping);
    void mShowHolder(const InstrumentSetting& setting);

    CustomTextField& mField;
    InstrumentSession& mSession;
    InstrumentSetting::Id mId;
    // Set while the field is being told the setting's value, so that its report is not sent back.
    bool mShowing = false;
    bool mWriting = false;
    QString mShownHolder;
    QString mToolTipBeforeHolder;
};
