#pragma once

#include "core/Session.h"
#include "entry/ImportSettings.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QToolButton;

// 导入设置: where the rows of a list report come from when taken over from an
// earlier year (source year, budget type and report) and which source column
// fills which column of this report; stored in ImportSet.
class TFrmImportData : public QDialog
{
    Q_OBJECT
public:
    // session: the login whose business year the report belongs to.
    explicit TFrmImportData(const TSession &session, QWidget *parent = nullptr);
    ~TFrmImportData() override;

    // Set by ShowImportData before the dialog shows (the report is of the
    // session's budget type, and in the year's database of that type).
    int FMoneyUnit = 0;
    QString FReportId;
    QString FTableName;
    // The chosen source report.
    QString FSourceReportId;
    QString FSourceTable;

    QComboBox *cbYear = nullptr;
    QGroupBox *rgBType = nullptr;
    QRadioButton *rbBudget = nullptr, *rbFinal = nullptr; // items 预算 and 决算 of rgBType
    QComboBox *cbRptName = nullptr;
    QListWidget *lbThisRpt = nullptr, *lbOtherRpt = nullptr, *lbConnField = nullptr;
    QToolButton *SBtnRight = nullptr, *SBtnAllRight = nullptr, *SBtnLeft = nullptr, *SBtnAllLeft = nullptr;
    QToolButton *SBtnUp = nullptr, *SBtnDown = nullptr;
    QPushButton *bBtnOk = nullptr, *bbtnCancel = nullptr;

    void FormShow();
    void cbYearChange();
    void rgBTypeClick();
    void cbRptNameChange();
    void lbThisRptClick();
    void SBtnRightClick();
    void SBtnLeftClick();
    void SBtnAllLeftClick();
    void SBtnUpClick();
    void SBtnDownClick();
    void lbConnFieldClick();
    void bBtnOkClick();
    void bbtnCancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TSession FSession;
    TImportTarget target() const;
    int chosenType() const; // 1 budget, 2 final accounts
    int chosenYear() const; // 0 when none
    void setChosenType(int type);
    void UpdateButtons();
    // Fills list with columns; errors are shown and leave it empty.
    void FillColumnList(QListWidget *list, const QString &reportId, TConnection db,
                        const TColumnFilter &filter);
    void reloadThisReport();
    void reloadOtherReport(int fieldType = 0);
    QStringList matchedIds(bool source) const;
    // Moves the two chosen columns into one pair.
    void match(QListWidgetItem *target, QListWidgetItem *source);
    void RestoreMatch(int index);
    void LoadStoredMatches();
    void matchStored(const QList<TImportSetRow> &rows);

    bool FShown = false;
    // The source year's database, open while its reports are offered.
    TDatabase FSource;
};

// Opens the dialog for a report of the session's year of the budget type
// stored as storedBudgetType (1 budget, 2 final accounts: the designer's
// hook names it so), with its money unit, id and data table; true when it
// was closed with OK.
bool ShowImportData(const TSession &session, int storedBudgetType, int moneyUnit, const QString &reportId,
                    const QString &tableName, QWidget *parent = nullptr);
