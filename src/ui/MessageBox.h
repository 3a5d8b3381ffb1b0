#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

// Every message box of the program goes through here, so that tests (and a program running
// without a screen) can answer them instead of a person.
class MessageBox {
public:
    using Presenter = std::function<void(QWidget* parent, const QString& text)>;

    // Shows `text` in a modal box with a single OK button and returns once it is dismissed; or
    // hands it to the presenter nearest to `parent` (see SetPresenter).
    static void Show(QWidget* parent, const QString& text);

    // Boxes shown over `owner` or anything beneath it go to `presenter` instead of a person, for
    // as long as `owner` lives; the application object as owner takes every box, those without a
    // parent too. An empty presenter brings the modal box back.
    static void SetPresenter(QObject* owner, Presenter presenter);
};
