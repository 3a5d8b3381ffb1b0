#include "ui/MessageBox.h"

#include <QMessageBox>

namespace {
MessageBox::Presenter& CurrentPresenter() {
    static MessageBox::Presenter presenter;
    return presenter;
}
} // namespace

void MessageBox::Show(QWidget* parent, const QString& text) {
    if (CurrentPresenter()) {
        CurrentPresenter()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Wrenbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBox::SetPresenter(Presenter presenter) {
    CurrentPresenter() = std::move(presenter);
}
