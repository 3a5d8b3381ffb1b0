#include "ui/LinkLabel.h"

#include "ui/Accessible.h"
#include "ui/SystemColors.h"

#include <QEnterEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void LinkLabel::SetShowAsLink(bool showAsLink) {
    mShowAsLink = showAsLink;
    mSetTextColor(showAsLink ? SystemColors::LinkColor() : SystemColors::LabelColor());
    QFont underlined = font();
    underlined.setUnderline(showAsLink);
    setFont(underlined);
    // A link is reached with Tab and followed with Space or Enter, as a button is.
    setFocusPolicy(showAsLink ? Qt::StrongFocus : Qt::NoFocus);
    Accessible::InstallInterfaces();
}

void LinkLabel::Activate() {
    if (mShowAsLink)
        emit Action(this);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mShowAsLink && event->modifiers() == Qt::NoModifier) {
            event->accept();
            Activate();
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A frame around the text in the highlight colour, drawn here rather than left to the style,
    // which shows it only after a key press and not at all in some styles.
    QPainter painter(this);
    const QRect textRect = QStyle::alignedRect(layoutDirection(), alignment(),
                                               fontMetrics().size(0, text()) + QSize(8, 2), contentsRect());
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(textRect.intersected(rect())).adjusted(1, 1, -1, -1), 3, 3);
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
