/*
 * Declares the window in which report templates are designed: a tree to pick a template from, a
 * stack of pages, a sheet widget and the tools that work on its cells. The session enters through
 * the constructor, and the edit state, the layout and the field list can be read from outside
 * through const accessors. A free function installs the import dialog as a callback, so this
 * header needs no type of data entry. Most widgets are forward declared, so code that uses them
 * includes their headers itself.
 */
#pragma once

#include "core/Reference.h"
#include "core/Session.h"
#include "core/UntParentshow.h"
#include "templates/Designer.h"

#include <QString>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class SheetWidget;
class TCell5;
class TNodeData;

// The import settings dialog of a report lives with data entry; the program
// hands the designer a function that opens it (budget type 1/2, money unit,
// report id, data table name; true after OK). Unset: the button stays hidden.
using TShowImportData =
    std::function<bool(int budgetType, int moneyUnit, const QString &reportId, const QString &tableName)>;
void SetShowImportDataHook(TShowImportData hook);

// The administrator's template designer ("报表定制").
class TfrmReportTemplate : public TFrmParentshow
{
    Q_OBJECT
    Q_PROPERTY(int FEditState READ EditState)

public:
    explicit TfrmReportTemplate(const TSession &session, QWidget *parent = nullptr);
    // Defined out of line because tmpCell is a unique_ptr to a type that is only declared here;
    // its deletion must be compiled where TCell5 is complete.
    ~TfrmReportTemplate() override;

    // Also the READ accessor of the FEditState property, so the state can be asked for by name
    // through the meta-object.
    int EditState() const override { return FEditState; }

    QTreeWidget *TVReport = nullptr;
    QStackedWidget *Notebook1 = nullptr;
    QLabel *PnlCell = nullptr;
    QPlainTextEdit *MNote = nullptr;
    SheetWidget *Cell1 = nullptr;
    QFrame *PalColor = nullptr;
    std::unique_ptr<TCell5> tmpCell;

    QToolButton *TbtnNew = nullptr, *TbtnEdit = nullptr, *TbtnDel = nullptr, *TbtnSave = nullptr,
                *TbtnCancel = nullptr, *TbtnParam = nullptr, *TbtnImp = nullptr, *TbtnApply = nullptr,
                *TbtnCancelApply = nullptr, *BtnPrintSet = nullptr, *BtnPreview = nullptr,
                *tBtnSetImport = nullptr;
    QToolBar *ToolBar2 = nullptr, *ToolBar3 = nullptr, *ToolBar4 = nullptr;
    QToolButton *TB_SetFormula = nullptr, *TB_SetForm = nullptr, *Tbtn_selfield = nullptr,
                *Tbtn_Canculate = nullptr, *Tbtn_total = nullptr;
    QMenu *PMenu_SetCell = nullptr;
    QAction *N_SetFormula = nullptr, *N_SetForm = nullptr, *N_selfield = nullptr, *N_Canculate = nullptr,
            *N_Total = nullptr, *N_ShowTotal = nullptr;
    QToolButton *TB_FormatMerge = nullptr, *TB_FormatUnMerge = nullptr, *TB_MergeCol = nullptr,
                *TB_MergeRow = nullptr;
    QComboBox *Combo_ScreenScale = nullptr, *Combo_FontName = nullptr, *Combo_FontSize = nullptr,
              *ComboBox3 = nullptr;
    QToolButton *TB_FontStyleBold = nullptr, *TB_FontStyleItalic = nullptr, *TB_FontStyleUnderline = nullptr,
                *TB_TextStyle = nullptr, *TB_FontAlignLeft = nullptr, *TB_FontAlignBet1 = nullptr,
                *TB_FontAlignRight = nullptr, *TB_FontAligntop = nullptr, *TB_FontAlignBet2 = nullptr,
                *TB_FontAlignbottom = nullptr, *TB_GridBack = nullptr;

    // A reference to the window's own layout, not a copy: it follows later edits and must not
    // outlive the window.
    const DesignLayout &Layout() const { return L; }
    const FieldList &Fields() const { return FFieldList; }
    QTreeWidgetItem *SelectedTemplateNode() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Sees events only of objects on which this window was installed as filter; returning true
    // stops the event there.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildTools();
    // The default of -1 is no possible width, so a call without a measured width can be told
    // apart.
    void FitNote(int boxWidth = -1);
    void FillTree();
    // FillTree, its failure shown.
    void RefillTree();
    void SetEditState(int state);
    // Takes its items in the order of QTreeWidget::currentItemChanged; in that signal either one
    // may be null.
    void TVReportChanging(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void ShowTemplate();
    void Cell1SelChanged(int col, int row);
    void ShowCellFormat(int col, int row);
    bool SheetChanged() const;
    TNodeData *Node() const;
    bool RefuseUnlessAdmin();

    void TbtnNewClick();
    void TbtnEditClick();
    void TbtnDelClick();
    void TbtnSaveClick();
    void TbtnCancelClick();
    void TbtnParamClick();
    void TbtnImpClick();
    void TbtnApplyClick();
    void TbtnCancelApplyClick();
    void BtnPrintSetClick();
    void BtnPreviewClick();
    void tBtnSetImportClick();
    void CloseClick();

    void SetFormulaClick();
    void SetFormClick();
    void SelFieldClick();
    void CanculateClick();
    void TotalClick();
    void ShowTotalClick();

    // Sheet tools over the selection.
    void ForEachSelected(const std::function<void(int col, int row)> &apply);
    void RowsTool(int kind);
    void ColsTool(int kind);
    void MergeTool(int kind);
    void FontStyleTool();
    void AlignTool(int bits, bool horizontal);
    void DrawLines(int kind);
    void ClearLines(int kind);

    TCell5 &Sheet() const;

    TSession FSession;
    DesignLayout L;
    int FEditState = 0;
    FieldList FFieldList;
    bool FChangingNode = false;
    // Not owned. The tree deletes its items when it is cleared, so a pointer kept across a refill
    // would dangle.
    QTreeWidgetItem *FShownNode = nullptr;
};
