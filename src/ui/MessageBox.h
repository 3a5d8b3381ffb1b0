#pragma once

#include <QString>

#include <functional>

class QWidget;

// Every message box of the program goes through here, so that tests (and a program running
// without a screen) can answer them instead of a person.
class MessageBox {
public:
    using Presenter = std::function<void(QWidget* parent, const QString& text)>;

    // Shows `text` in a modal box with a single OK button and returns once it is dismissed.
    static void Show(QWidget* parent, const QString& text);

    // Replaces the modal box; an empty presenter brings the modal box back.
    static void SetPresenter(Presenter presenter);
};
