#include "ui/CustomTextField.h"

#include "support/NumberPattern.h"
#include "ui/ScrollEvent.h"

#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QString Md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace

CustomTextField::CustomTextField(QWidget* parent) : QLineEdit(parent) {
    mFormatString = mBuildFormatString(mDecimalPlaces);
    mParseTimer.setSingleShot(true);
    // The typist is promised the whole half second.
    mParseTimer.setTimerType(Qt::PreciseTimer);
    mParseTimer.setInterval(kParseDelay);
    connect(&mParseTimer, &QTimer::timeout, this, &CustomTextField::ParseContents);
    connect(this, &QLineEdit::textChanged, this, &CustomTextField::mTextChanged);
    // Dropped text is only taken once the control is open.
    setAcceptDrops(false);
    FormatNow(false);
}

CustomTextField::~CustomTextField() {
    mCancelParse();
}

void CustomTextField::SetCurrentValue(float value) {
    // A NaN would pass every clamp and reach the instrument; it never replaces a valid value.
    if (std::isnan(value)) {
        FormatNow(false);
        return;
    }
    float x = value;
    if (mPropertiesSet) {
        const double step = double(IncrementAmount);
        const double quotient = std::round(double(x) / step);
        // Snapping needs a usable step and a grid index that fits 64 bits; anything else is far
        // outside the limits and only needs clamping.
        if (std::isfinite(quotient) && std::fabs(quotient) < 9.0e18)
            x = float(step * double(qint64(quotient)));
    }
    x = std::max(std::min(x, mMaxValue), mMinValue);
    if (x != mCurrentValue) {
        mCurrentValue = x;
        FormatNow(false);
        if (mPropertiesSet)
            emit ValueChanged(this, mCurrentValue);
    } else {
        FormatNow(false);
    }
}

QString CustomTextField::CurrentValueString() const {
    return NumberPattern::Format(double(mCurrentValue), mFormatString, QLocale());
}

void CustomTextField::SetDecimalPlaces(qint64 places) {
    if (places == mDecimalPlaces)
        return;
    mDecimalPlaces = places;
    mFormatString = mBuildFormatString(places);
    FormatNow(false);
}

void CustomTextField::SetMaxValue(float value) {
    if (value == mMaxValue || std::isnan(value))
        return;
    if (mCurrentValue > value)
        SetCurrentValue(value);
    mMaxValue = value;
    // A limit between grid points can leave the snapped value just beyond it.
    if (mCurrentValue > mMaxValue && mMaxValue >= mMinValue) {
        mCurrentValue = mMaxValue;
        if (mPropertiesSet)
            emit ValueChanged(this, mCurrentValue);
    }
    FormatNow(true);
}

void CustomTextField::SetMinValue(float value) {
    if (value == mMinValue || std::isnan(value))
        return;
    if (mCurrentValue < value)
        SetCurrentValue(value);
    mMinValue = value;
    if (mCurrentValue < mMinValue) {
        mCurrentValue = mMinValue;
        if (mPropertiesSet)
            emit ValueChanged(this, mCurrentValue);
    }
    FormatNow(true);
}

void CustomTextField::FormatNow(bool forced) {
    mCancelParse();
    if (!forced && mHasFocus)
        return;
    mFormatting = true;
    setText(CurrentValueString());
    mFormatting = false;
}

void CustomTextField::ParseContents() {
    mCancelParse();
    const QString t = text().trimmed();
    const QString h = Md5Hex(t);
    if (const std::optional<double> number = NumberPattern::ParseTyped(t, QLocale())) {
        SetCurrentValue(float(*number));
        return;
    }
    if (h != mLastAlertedHash) {
        mLastAlertedHash = h;
        emit InputError(this, t);
    }
    FormatNow(false);
}

void CustomTextField::EnsureOpen() {
    if (mPropertiesSet)
        return;
    emit Open(this);
    mPropertiesSet = true;
    ParseContents();
    setAcceptDrops(true);
    QFont monospaced = font();
    monospaced.setFamily(QStringLiteral("Monaco"));
    monospaced.setStyleHint(QFont::Monospace);
    setFont(monospaced);
}

bool CustomTextField::event(QEvent* event) {
    // Handled here rather than in wheelEvent so that a disabled field still swallows the wheel
    // instead of letting it scroll whatever lies beneath.
    if (event->type() == QEvent::Wheel) {
        mHandleWheel(static_cast<QWheelEvent*>(event));
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CustomTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    EnsureOpen();
}

void CustomTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Coming back from the field's own context menu: the user never left the field.
    if (event->reason() == Qt::PopupFocusReason && mHasFocus)
        return;
    mHasFocus = true;
    mLastAlertedHash.clear();
    emit GotFocus(this);
}

void CustomTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason)
        return;
    mHasFocus = false;
    emit LostFocus(this);
    ParseContents();
}

void CustomTextField::keyPressEvent(QKeyEvent* event) {
    const QString key = event->text();
    if (KeyDown && KeyDown(this, key)) {
        event->accept();
        return;
    }
    const QChar code = key.isEmpty() ? QChar() : key.at(0);
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || code == QChar(13) ||
                       code == QChar(10) || code == QChar(3);
    if (enter) {
        // Parse and reformat now although the field keeps the focus.
        const bool hadFocus = mHasFocus;
        mHasFocus = false;
        ParseContents();
        mHasFocus = hadFocus;
    }
    QLineEdit::keyPressEvent(event);
}

void CustomTextField::wheelEvent(QWheelEvent* event) {
    mHandleWheel(event);
    event->accept();
}

void CustomTextField::mHandleWheel(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    if ((angle.y() == 0 && pixels.y() == 0) || !isEnabled())
        return;
    // The framework's deltas in lines, positive meaning right or down.
    const int lineX = -int(std::round(angle.x() / 120.0));
    const int lineY = -int(std::round(angle.y() / 120.0));
    const ScrollEvent scroll(kScrollLineHeight, lineX, lineY, event);
    int steps = std::clamp(scroll.ScrollY(), -kMaxScrollSteps, kMaxScrollSteps);
    // Moving the wheel or the fingers up raises the value, whatever the system's direction.
    if (!scroll.IsInverted())
        steps = -steps;
    // The text follows the wheel even while the field has the focus.
    const bool hadFocus = mHasFocus;
    mHasFocus = false;
    SetCurrentValue(float(double(mCurrentValue) + double(IncrementAmount) * steps));
    mHasFocus = hadFocus;
}

void CustomTextField::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CustomTextField::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CustomTextField::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasText()) {
        event->ignore();
        return;
    }
    setText(data->text());
    ParseContents();
    event->acceptProposedAction();
}

void CustomTextField::mTextChanged() {
    if (mFormatting)
        return;
    mCancelParse();
    mParseTimer.start();
    mPendingParse = true;
    mLastAlertedHash.clear();
}

void CustomTextField::mCancelParse() {
    mParseTimer.stop();
    mPendingParse = false;
}

QString CustomTextField::mBuildFormatString(qint64 places) {
    if (places < 1)
        return QStringLiteral("#,##0");
    return QStringLiteral("0.") + QString(qsizetype(places), QLatin1Char('0'));
}
