#include "ui/SettingBinding.h"

#include "session/InstrumentSession.h"
#include "ui/CustomTextField.h"

SettingBinding::SettingBinding(CustomTextField& field, InstrumentSession& session, InstrumentSetting::Id id)
    : QObject(&field), mField(field), mSession(session), mId(id) {
    const InstrumentSetting& setting = session.Setting(id);
    mShowing = true;
    // The setting holds the limits, step and decimals; the field asks it for them.
    field.FollowSetting(&setting);
    field.SetCurrentValue(setting.Value());
    field.FormatNow(true);
    field.setEnabled(!setting.IsDrivenByFormula());
    mShowing = false;

    connect(&field, &CustomTextField::ValueChanged, this,
            [this](CustomTextField*, float value) { mFieldChanged(value); });
    connect(&setting, &InstrumentSetting::ValueChanged, this, [this](InstrumentSetting*, float value) {
        if (!mWriting)
            mShow(value, true);
    });
    connect(&setting, &InstrumentSetting::MaximumChanged, this, [this](InstrumentSetting*, float) {
        mShowing = true;
        mField.LimitsChanged();
        mShowing = false;
    });
    connect(&setting, &InstrumentSetting::DriverChanged, this,
            [this](InstrumentSetting* setting, InstrumentSetting::Driver driver) {
                mField.setEnabled(driver != InstrumentSetting::Driver::Formula);
                mShowHolder(*setting);
            });
    // Text being typed when the instrument is let go of is dropped, or leaving the field would
    // bring it back as a setting the user never saw sent.
    connect(&session, &InstrumentSession::ConnectionChanged, this,
            [this](InstrumentSession*, bool connected) {
                if (!connected)
                    mShow(mSession.Setting(mId).Value(), true);
            });
}

void SettingBinding::mFieldChanged(float value) {
    if (mShowing)
        return;
    mWriting = true;
    mSession.Set(mId, value);
    mWriting = false;
    // The session may have limited the value further than the field did.
    const InstrumentSetting& setting = mSession.Setting(mId);
    if (!setting.IsDrivenByFormula() && setting.Value() != mField.CurrentValue())
        mShow(setting.Value(), false);
}

void SettingBinding::mShow(float value, bool overTyping) {
    mShowing = true;
    if (overTyping)
        mField.ResetValue(value);
    else
        mField.SetCurrentValue(value);
    mShowing = false;
}

QString SettingBinding::HolderText(const InstrumentSetting& setting) {
    if (setting.DrivenBy() != InstrumentSetting::Driver::Remote)
        return QString();
    return tr("Set by remote client %1").arg(setting.Holder());
}

void SettingBinding::mShowHolder(const InstrumentSetting& setting) {
    // The field stays editable: a value typed at the bench takes the setting back.
    const QString holder = HolderText(setting);
    if (holder == mShownHolder)
        return;
    if (mShownHolder.isEmpty())
        mToolTipBeforeHolder = mField.toolTip();
    mShownHolder = holder;
    mField.setToolTip(holder.isEmpty() ? mToolTipBeforeHolder : holder);
    mField.setAccessibleDescription(holder);
}
