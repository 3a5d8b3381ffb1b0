#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

// A label that looks and behaves like a hyperlink while ShowAsLink is set: it turns red while
// pressed and raises Action when the button is released over it.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    bool ShowAsLink() const { return mShowAsLink; }
    void SetShowAsLink(bool showAsLink);

    // Free for the owner (typically the address the link opens); the label does not use it.
    QString URL;

    QColor TextColor() const;

    // What a click does, for the keyboard (Space, Enter) and assistive technology.
    void Activate();

signals:
    void Action(LinkLabel* sender);
    void Open(LinkLabel* sender);

protected:
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void mSetTextColor(const QColor& color);
    bool mIsInside(const QPointF& position) const;

    bool mShowAsLink = false;
    bool mTracking = false;
    bool mOpened = false;
};
