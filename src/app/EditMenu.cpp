#include "app/EditMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

struct FieldState {
    bool readOnly = true;
    bool undo = false;
    bool selection = false;
    bool text = false;
};

FieldState StateOf(const QWidget* field) {
    FieldState s;
    if (const auto* line = qobject_cast<const QLineEdit*>(field)) {
        // A password field never gives its text away.
        const bool hidden = line->echoMode() != QLineEdit::Normal;
        s.readOnly = line->isReadOnly();
        s.undo = !s.readOnly && line->isUndoAvailable();
        s.selection = line->hasSelectedText() && !hidden;
        s.text = !line->text().isEmpty();
    } else if (const auto* area = qobject_cast<const QTextEdit*>(field)) {
        s.readOnly = area->isReadOnly();
        s.undo = !s.readOnly && area->document()->isUndoAvailable();
        s.selection = area->textCursor().hasSelection();
        s.text = !area->document()->isEmpty();
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field)) {
        s.readOnly = plain->isReadOnly();
        s.undo = !s.readOnly && plain->document()->isUndoAvailable();
        s.selection = plain->textCursor().hasSelection();
        s.text = !plain->document()->isEmpty();
    }
    return s;
}

bool ClipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasText() && !data->text().isEmpty();
}

template <typename Call> void Act(QWidget* field, Call call) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        call(line);
    else if (auto* area = qobject_cast<QTextEdit*>(field))
        call(area);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        call(plain);
}

void DeleteSelection(QLineEdit* line) {
    line->del();
}
template <typename Area> void DeleteSelection(Area* area) {
    area->textCursor().removeSelectedText();
}

} // namespace

bool EditMenu::IsTextField(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

EditMenu* EditMenu::AddTo(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(tr("&Edit"));
    menu->setObjectName(QStringLiteral("EditMenu"));
    return new EditMenu(bar, menu);
}

EditMenu::EditMenu(QMenuBar* bar, QMenu* menu) : QObject(menu), Menu(menu), mBar(bar) {
    auto item = [menu](const char* name, const QString& text, const QKeySequence& shortcut) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(shortcut);
        action->setEnabled(false);
        return action;
    };
    EditUndo = item("EditUndo", tr("&Undo"), QKeySequence::Undo);
    menu->addSeparator()->setObjectName(QStringLiteral("EditSeparator1"));
    EditCut = item("EditCut", tr("Cu&t"), QKeySequence::Cut);
    EditCopy = item("EditCopy", tr("&Copy"), QKeySequence::Copy);
    EditPaste = item("EditPaste", tr("&Paste"), QKeySequence::Paste);
    EditClear = item("EditClear", tr("&Delete"), QKeySequence());
    menu->addSeparator()->setObjectName(QStringLiteral("EditSeparator2"));
    EditSelectAll = item("EditSelectAll", tr("Select &All"), QKeySequence::SelectAll);

    connect(EditUndo, &QAction::triggered, this, [this] { Act(mField, [](auto* f) { f->undo(); }); });
    connect(EditCut, &QAction::triggered, this, [this] { Act(mField, [](auto* f) { f->cut(); }); });
    connect(EditCopy, &QAction::triggered, this, [this] { Act(mField, [](auto* f) { f->copy(); }); });
    connect(EditPaste, &QAction::triggered, this, [this] { Act(mField, [](auto* f) { f->paste(); }); });
    connect(EditClear, &QAction::triggered, this,
            [this] { Act(mField, [](auto* f) { DeleteSelection(f); }); });
    connect(EditSelectAll, &QAction::triggered, this,
            [this] { Act(mField, [](auto* f) { f->selectAll(); }); });
    for (QAction* action : menu->actions())
        connect(action, &QAction::triggered, this, &EditMenu::UpdateItems);

    connect(menu, &QMenu::aboutToShow, this, &EditMenu::UpdateItems);
    connect(qApp, &QApplication::focusChanged, this, &EditMenu::mFocusChanged);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &EditMenu::UpdateItems);
    mFocusChanged(nullptr, QApplication::focusWidget());
}

void EditMenu::mFocusChanged(QWidget*, QWidget* now) {
    if (!mBar || now == nullptr || qobject_cast<QMenu*>(now) || qobject_cast<QMenuBar*>(now))
        return; // opening a menu keeps the field the items act on
    if (now->window() != mBar->window())
        return;
    mSetField(IsTextField(now) ? now : nullptr);
}

void EditMenu::mSetField(QWidget* field) {
    if (field != mField) {
        for (const auto& c : mFieldConnections)
            disconnect(c);
        mFieldConnections.clear();
        mField = field;
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            mFieldConnections << connect(line, &QLineEdit::textChanged, this, &EditMenu::UpdateItems)
                              << connect(line, &QLineEdit::selectionChanged, this, &EditMenu::UpdateItems);
        } else if (auto* area = qobject_cast<QTextEdit*>(field)) {
            mFieldConnections << connect(area, &QTextEdit::textChanged, this, &EditMenu::UpdateItems)
                              << connect(area, &QTextEdit::selectionChanged, this, &EditMenu::UpdateItems);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            mFieldConnections << connect(plain, &QPlainTextEdit::textChanged, this, &EditMenu::UpdateItems)
                              << connect(plain, &QPlainTextEdit::selectionChanged, this,
                                         &EditMenu::UpdateItems);
        }
        if (field)
            mFieldConnections << connect(field, &QObject::destroyed, this, [this] { mSetField(nullptr); });
    }
    UpdateItems();
}

void EditMenu::UpdateItems() {
    const bool have = mField && mField->isEnabled();
    const FieldState s = have ? StateOf(mField) : FieldState{};
    EditUndo->setEnabled(have && s.undo);
    EditCut->setEnabled(have && s.selection && !s.readOnly);
    EditCopy->setEnabled(have && s.selection);
    EditPaste->setEnabled(have && !s.readOnly && ClipboardHasText());
    EditClear->setEnabled(have && s.selection && !s.readOnly);
    EditSelectAll->setEnabled(have && s.text);
}
