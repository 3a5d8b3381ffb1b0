#pragma once

#include <QWidget>

class Canvas;
class LinkLabel;
class QLabel;
class QPushButton;
class licenseWindow;

// The About box: name, version, the maker's web address as a link, the legal notice, and a button
// that opens the licences window (at most one of those).
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    static const QString kWebsiteText;
    static const QString kWebsiteURL;
    static QString kCopyrightText();

    Canvas* AppIconCanvas = nullptr;
    QLabel* AppNameLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    LinkLabel* WebsiteLabel = nullptr;
    QLabel* CopyrightLabel = nullptr;
    QPushButton* PushButton1 = nullptr;

    void WebsiteLabel_Action();
    void PushButton1_Action();

signals:
    // The button opened a new licences window.
    void LicenseWindowOpened(AboutWindow* sender, licenseWindow* window);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool mOpened = false;
};
