#include "ui/LinkLabel.h"

#include "ui/SystemColors.h"

#include <QEnterEvent>
#include <QFont>
#include <QMouseEvent>
#include <QPalette>

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void LinkLabel::SetShowAsLink(bool showAsLink) {
    mShowAsLink = showAsLink;
    mSetTextColor(showAsLink ? SystemColors::LinkColor() : SystemColors::LabelColor());
    QFont underlined = font();
    underlined.setUnderline(showAsLink);
    setFont(underlined);
}

QColor LinkLabel::TextColor() const {
    return palette().color(QPalette::Active, QPalette::WindowText);
}

void LinkLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (mOpened)
        return;
    mOpened = true;
    SetShowAsLink(mShowAsLink);
    emit Open(this);
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (!mShowAsLink) {
        event->ignore();
        return;
    }
    mTracking = true;
    mSetTextColor(SystemColors::SystemRedColor());
    event->accept();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!mTracking) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    if (mIsInside(event->position())) {
        mSetTextColor(SystemColors::SystemRedColor());
        setCursor(Qt::PointingHandCursor);
    } else {
        mSetTextColor(SystemColors::LinkColor());
        setCursor(Qt::ArrowCursor);
    }
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!mTracking) {
        event->ignore();
        return;
    }
    mTracking = false;
    event->accept();
    if (!mIsInside(event->position()))
        return;
    emit Action(this);
    mSetTextColor(SystemColors::LinkColor());
}

void LinkLabel::mSetTextColor(const QColor& color) {
    if (TextColor() == color)
        return;
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, color);
    setPalette(changed);
}

bool LinkLabel::mIsInside(const QPointF& position) const {
    return position.x() >= 0 && position.x() <= width() && position.y() >= 0 && position.y() <= height();
}
