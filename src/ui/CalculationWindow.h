#pragma once

#include "session/CalculationRunner.h"
#include "ui/CalculationWindowInterface.h"

#include <QColor>
#include <QMainWindow>
#include <QPersistentModelIndex>

#include <array>
#include <memory>
#include <vector>

class CalculationValue;
class QCheckBox;
class InstrumentSession;
class QLabel;
class QLineEdit;
class QMenuBar;
class QTableWidget;
class QTableWidgetItem;

// The editor of the three formulas: per section a formula, its units, its result, how long it
// has been driving the instrument, the box that lets it send, and the keyword inputs it reads
// with their live values and editable limits. The formulas themselves and their running belong to
// the session's runner, which goes on when this window is hidden; closing the window only hides it.
class CalculationWindow : public QMainWindow, public CalculationWindowInterface {
    Q_OBJECT
public:
    using Section = CalculationRunner::Section;

    static constexpr int kDesignWidth = 600;
    static constexpr int kDesignHeight = 675;
    static constexpr int kMinimumHeightWithFrame = 640;
    static constexpr int kMaximumSize = 32000;
    static constexpr int kListRowHeight = 22;
    static constexpr int kColumnCount = 7;
    enum Column : int {
        KeywordColumn,
        UnitsColumn,
        ValueColumn,
        MinColumn,
        MaxColumn,
        DefaultColumn,
        OutputColumn
    };

    // Where one section sits: from the window's content height.
    struct SectionGeometry {
        int top = 0;
        int height = 0;
        bool operator==(const SectionGeometry&) const = default;
    };
    // The tops of a section's controls and the height its keyword list gets.
    struct SectionPlacement {
        int titleTop = 0;
        int checkboxTop = 0;
        int timerTop = 0;
        int formulaTop = 0;
        int listTop = 0;
        int listHeight = 0;
        bool operator==(const SectionPlacement&) const = default;
    };
    static std::array<SectionGeometry, CalculationRunner::SectionCount> SectionsFor(int contentHeight);
    static SectionPlacement PlaceSection(int top, int height);

    // Shows and edits the formulas of `session`'s runner.
    explicit CalculationWindow(InstrumentSession& session, QWidget* parent = nullptr);
    ~CalculationWindow() override;

    // CalculationWindowInterface
    bool IsVisible() const override { return isVisible(); }
    void Show() override;
    void Hide() override { hide(); }
    int Width() const override { return frameGeometry().width(); }
    void Move(int left, int top) override { move(left, top); }
    void LimitOpeningHeight(int height) override { mOpeningHeightLimit = height; }

    // The application installs the window's own menu bar here; the window takes ownership.
    void SetCalculationMenuBar(QMenuBar* menuBar);
    // Writes an edit still waiting for its save; for the end of the program.
    void SavePendingNow();
    // The program is ending: a waiting save is written and the close request is granted.
    void PrepareToQuit();

    CalculationRunner& Runner() { return mRunner; }
    int ContentHeight() const;

    QLabel* TitleLabel(Section section) const { return mSections[section].title; }
    QCheckBox* EnabledCheckbox(Section section) const { return mSections[section].enabled; }
    QLabel* TimerLabel(Section section) const { return mSections[section].timer; }
    QLineEdit* FormulaField(Section section) const { return mSections[section].formula; }
    QLabel* ResultField(Section section) const { return mSections[section].result; }
    QLineEdit* UnitsField(Section section) const { return mSections[section].units; }
    QTableWidget* KeywordList(Section section) const { return mSections[section].list; }
    // The section's message line, the small red line under its formula: why the formula gives no
    // result, why its result is not sent, or why a Min, Max or Default entry was refused.
    QLabel* ErrorLabel(Section section) const { return mSections[section].error; }
    // The background of a Min, Max or Default cell whose entry was refused, until the next
    // accepted entry in that list or a change of the formula.
    static QColor RefusedCellColor(bool dark);

    // Rebuilds a section's rows from its calculation, keeping the selection.
    void UpdateList(Section section, const Calculation& calculation);
    // Refreshes the value columns of a section's rows.
    void UpdateList(Section section);
    // Lays the three sections out for the current height.
    void Resize();

signals:
    // A Min, Max or Default entry was refused (not a number, or a minimum above the maximum).
    void CellRejected(CalculationWindow* sender, CalculationRunner::Section section, int row, int column);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the message line says besides the formula's own state, until the user acts again.
    enum class Notice { None, SendRefused, CellRefused };

    struct SectionControls {
        QLabel* title = nullptr;
        QCheckBox* enabled = nullptr;
        QLabel* timer = nullptr;
        QLineEdit* formula = nullptr;
        QLabel* result = nullptr;
        QLineEdit* units = nullptr;
        QTableWidget* list = nullptr;
        QLabel* error = nullptr;
        bool timerStretches = false;
        std::vector<std::shared_ptr<CalculationValue>> rows;
        Notice notice = Notice::None;
        QString noticeText;
        QPersistentModelIndex refusedCell;
    };

    void mBuildSection(Section section, const QString& title, int titleWidth, int checkboxLeft,
                       const QString& caption, bool timerStretches);
    void PositionElements(Section section, int top, int height);
    void mSizeColumns(QTableWidget* list);
    void mPaintCellBackgrounds(Section section);
    void mFillFromRunner();
    // The formulas can be edited only while an instrument is connected; letting go empties them.
    void mShowConnected(bool connected);
    void mShowResults();
    void mShowResult(Section section);
    // Why the section's result cannot be sent now (empty formula, or no result with the latest
    // readings), or empty when it can.
    QString mWhyNotSendable(Section section);
    void mSetNotice(Section section, Notice notice, const QString& text);
    void mClearRefusedCell(Section section);
    void mColourMessageLines();
    int mMenuBarHeight() const;

    void FormulaField_TextChanged(Section section, const QString& text);
    void UnitsField_TextChanged(Section section, const QString& text);
    void EnabledCheckbox_Action(Section section, bool checked);
    void KeywordList_CellAction(Section section, QTableWidgetItem* item);
    void Runner_Ticked();
    void Runner_SendingChanged(Section section, bool sending);

    CalculationRunner& mRunner;
    QWidget* mContent = nullptr;
    std::array<SectionControls, CalculationRunner::SectionCount> mSections;
    bool mSettingUp = true;
    bool mQuitting = false;
    bool mOpened = false;
    int mOpeningHeightLimit = 0;
};
