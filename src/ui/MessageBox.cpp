#include "ui/MessageBox.h"

#include "ui/StandIn.h"

#include <QMessageBox>

void MessageBox::Show(QWidget* parent, const QString& text) {
    // A copy: the presenter may take itself away while it answers.
    if (const Presenter presenter = StandIn<Presenter>::Find(parent)) {
        presenter(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Wrenbox"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBox::SetPresenter(QObject* owner, Presenter presenter) {
    StandIn<Presenter>::Set(owner, std::move(presenter));
}
