#pragma once

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// Shows the third-party licences, the text file "licenses.txt" of the resources.
class licenseWindow : public QWidget {
    Q_OBJECT
public:
    // Placed over `placeOver` (or on the main screen without one); it does not own the window.
    explicit licenseWindow(QWidget* placeOver = nullptr);

    static const QString kResourcePath;
    // The text shown: the file's content, or "File Not Found".
    static QString LicenseText(const QString& path = kResourcePath);

    QPlainTextEdit* licenseDisplay = nullptr;
    QPushButton* closeButton = nullptr;

    void closeButton_Action();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> mPlaceOver;
    bool mOpened = false;
};
