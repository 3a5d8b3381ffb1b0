#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class headerCanvas;

// The safety agreement shown at every start. The box must be ticked to enable "Agree"; closing
// the window by either button reports the decision once through Decided. Nothing is stored.
class warningSplash : public QWidget {
    Q_OBJECT
public:
    explicit warningSplash(QWidget* parent = nullptr);

    static QString kAgreementText();

    bool termsAccepted = false;

    headerCanvas* myHeaderCanvas = nullptr;
    QLabel* Label1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* proceedButton = nullptr;

    void CheckBox1_Action();
    void proceedButton_Action();
    void cancelButton_Action();

signals:
    // The window closed: accepted is true when the user agreed.
    void Decided(warningSplash* sender, bool accepted);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool mOpened = false;
    bool mDecided = false;
};
