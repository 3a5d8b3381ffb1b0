#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The Edit menu of a menu bar. Its items act on the text field that has (or last had) the focus
// in the bar's window, and each is enabled only while that field can carry it out.
class EditMenu : public QObject {
    Q_OBJECT
public:
    // Adds "&Edit" with its items to `bar`; the menu owns this object.
    static EditMenu* AddTo(QMenuBar* bar);

    QMenu* Menu = nullptr;
    QAction* EditUndo = nullptr;
    QAction* EditCut = nullptr;
    QAction* EditCopy = nullptr;
    QAction* EditPaste = nullptr;
    QAction* EditClear = nullptr;
    QAction* EditSelectAll = nullptr;

    // The field the items act on, or null.
    QWidget* Field() const { return mField; }
    void UpdateItems();

    // True for the widgets the items can act on: line edits and text areas.
    static bool IsTextField(const QWidget* widget);

private:
    EditMenu(QMenuBar* bar, QMenu* menu);
    void mFocusChanged(QWidget* old, QWidget* now);
    void mSetField(QWidget* field);

    QPointer<QMenuBar> mBar;
    QPointer<QWidget> mField;
    QList<QMetaObject::Connection> mFieldConnections;
};
