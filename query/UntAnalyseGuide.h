#pragma once

#include "core/Session.h"
#include "query/AnalyseGuide.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTabWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class TDatatbl;

// State the wizard's steps share; each wizard holds its own.
struct TAnalyseGuideState {
    // The window's selected definition, which the name box starts on.
    int ItemIndex = -1;
    int AnalyseMode = 0; // 0 nothing unsaved, 1 new definition, 2 saved one
    bool ValueRowsEdited = false;
    int IsTempAnalyse = 0;
    QList<TColValue> ColValues;
    QList<int> ValueRowBases;
    // One entry per value row: its condition page and grid (no grid for a
    // row without a yearly database), the page's fixed-row list and the
    // RowNum its row number 1 stands for. The pages and grids are the
    // wizard's own widgets.
    QList<QWidget *> QueryPages;
    QList<TDatatbl *> QueryGrids;
    QStringList RowLists;
    QList<int> RowBases;
};

// 汇总分析向导: name, axes and year ranges; value rows; conditions.
class TFrmAnalyseGuide : public QDialog
{
    Q_OBJECT
public:
    // itemIndex: the entry of the name box to start on (-1 none).
    explicit TFrmAnalyseGuide(const TSession &session, QWidget *parent = nullptr, int itemIndex = -1);
    ~TFrmAnalyseGuide() override;

    QStackedWidget *nbGuider = nullptr;
    // Step 1.
    QComboBox *cbAnalyseName = nullptr;
    QLineEdit *edtDescribe = nullptr;
    QComboBox *cbAxisX = nullptr;
    QComboBox *cbSeries = nullptr;
    QLabel *lblXFrom = nullptr;
    QLabel *lblXTo = nullptr;
    QSpinBox *seXStartYear = nullptr;
    QSpinBox *seXEndYear = nullptr;
    QLabel *lblFrom = nullptr;
    QLabel *lblTo = nullptr;
    QSpinBox *seStartYear = nullptr;
    QSpinBox *seEndYear = nullptr;
    // Step 2.
    TDatatbl *dtbSetY = nullptr;
    QComboBox *cbList = nullptr;
    // Step 3.
    QGroupBox *gbTopn = nullptr;
    QComboBox *cbOrderValue = nullptr;
    QRadioButton *rbAscending = nullptr;
    QRadioButton *rbDescending = nullptr;
    QCheckBox *chbIs = nullptr;
    QSpinBox *seDataCount = nullptr;
    QGroupBox *gbConditions = nullptr;
    QTabWidget *pgSetQuery = nullptr;
    QWidget *tsQuery0 = nullptr;
    TDatatbl *dtbQuery0 = nullptr;
    QComboBox *cbValue = nullptr;
    QMenu *pmDeleCurRow = nullptr;
    QAction *N1 = nullptr;

    QPushButton *btnFinish = nullptr;
    QPushButton *btnPrior = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnClear = nullptr;
    QPushButton *btnNext = nullptr;

    QStringList UnitTypeNames;
    int FAnalyseId = 0;
    QString LoadedAnalyseId;

    int Step() const; // 1, 2 or 3
    const TAnalyseGuideState &State() const { return FState; }

public slots:
    void FormShow();
    void btnNextClick();
    void btnPriorClick();
    void btnCancelClick();
    void cbAxisXChange();
    void cbSeriesChange();
    void chbIsClick();
    void cbAnalyseNameChange();
    void dtbSetYLfClick(int row, int column);
    void dtbSetYChange(int row, int column);
    void cbListChange();
    void pgSetQueryChange();
    void cbValueChange();
    void N1Click();
    void btnClearClick();
    void btnSaveClick();
    void btnDeleteClick();
    void btnFinishClick();

public:
    void ShowStep();
    void ShowYearRanges();
    void InitYearSpin(QSpinBox *spin);
    void FillAxisList(QComboBox *target, QComboBox *other);
    bool CheckStepOne();
    void FillValueGrid();
    void AddValueRow(int year, const QString &label);
    void InitValueRowKeys(int count);
    bool CheckStepTwo();
    void FillChoiceList(int column, int row);
    // Step 3.
    void BuildQueryPages();
    TDatatbl *CreateQueryGrid(int page);
    void QueryGridChange(TDatatbl *grid, int row, int column);
    void QueryGridLfClick(TDatatbl *grid, int row, int column);
    void QueryGridLfDblClick(TDatatbl *grid, int row, int column);
    bool CheckStepThree();
    // Stores the definition (quiet: the temporary copy 完成 draws, without
    // the name check and the success message); false when nothing was stored.
    bool SaveDefinition(bool quiet);
    void LoadValueRows();
    void LoadValueGrid();
    void LoadConditions();

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    TSession FSession; // the login the wizard defines analyses for
    // The yearly databases the value rows name, of any year.
    TAnalyseYearDb FYearDb{FSession.SystemDb};
    TAnalyseGuideState FState;
    void AxisChanged(QComboBox *changed, QComboBox *other, QSpinBox *start, QSpinBox *end);
    QString YearText(const QSpinBox *spin) const;
    TStepOne StepOneState() const;
    void AttachQueryGrid(TDatatbl *grid, int page);
    void DropQueryPages();
    void LoadPageLists(int page);
    int PageOf(const TDatatbl *grid) const;
    QList<TConditionRow> ConditionRows(int page) const;
    void ShowConditions(int page, const QList<TConditionRow> &rows);
    void SetActivePage(int page);
    void DeleteConditionRows(const QString &question, int mode);
    TDatatbl *ActiveGrid() const;
    // Item of the name box's list that names the typed definition; -1 for none.
    int NamedEntry() const;
    // The saved definition chosen in the name box.
    std::optional<TAnalyseDefinition> FLoaded;
    bool programPage = false;
    bool shown = false;
    int listRow = -1;
    int listColumn = -1;
};

// Opens the wizard on the window's definition itemIndex; what to draw when it
// ends with 完成.
TAnalyseGuideResult RunAnalyseGuide(const TSession &session, int itemIndex);
