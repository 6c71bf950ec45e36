/*
 * Lets the user pick a year and one of its templates and copies that layout over the template
 * FReportId. The years are read once at opening; choosing one makes YearChange find the database
 * file for the budget type and list its templates. FReports runs parallel to CmbReport, and both
 * belong to FFile, so ImportClick takes the source id and the file from the same choice.
 */
#include "templates/UntLoadStyle.h"

#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "templates/UntDesignerParts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TFrmLoadStyle::TFrmLoadStyle(const TSession &session, int reportId, int repType, TBudgetType budgetType,
                             QWidget *parent)
    : QDialog(parent), FSession(session), FReportId(reportId), FRepType(repType), FBudgetType(budgetType)
{
    setObjectName(QStringLiteral("FrmLoadStyle"));
    setWindowTitle(QStringLiteral("导入报表样式"));
    auto *outer = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    CmbYear = new QComboBox(this);
    CmbYear->setObjectName(QStringLiteral("CmbYear"));
    CmbReport = new QComboBox(this);
    CmbReport->setObjectName(QStringLiteral("CmbReport"));
    form->addRow(QStringLiteral("年度"), CmbYear);
    form->addRow(QStringLiteral("报表样式"), CmbReport);
    outer->addLayout(form);
    const TDialogButtons buttons = AddDialogButtons(
        this, outer, QStringLiteral("BtnImport"), QStringLiteral("导入"), QStringLiteral("BtnCancel"), true);
    BtnImport = buttons.Ok;
    BtnCancel = buttons.Cancel;
    try {
        FYears = LoadStyleYears(FSession.SystemDb);
    } catch (const AppError &e) {
        ShowError(e.message());
    }
    for (const StyleYear &y : FYears)
        CmbYear->addItem(QString::number(y.Year));
    // Filling the list selects its first year by itself. The reset happens before the signal is
    // connected, so no templates are read until the user picks a year.
    CmbYear->setCurrentIndex(-1);
    connect(CmbYear, &QComboBox::currentIndexChanged, this, &TFrmLoadStyle::YearChange);
    connect(BtnImport, &QPushButton::clicked, this, &TFrmLoadStyle::ImportClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmLoadStyle::YearChange()
{
    // Old entries go first: each early return below then leaves no template of the previous year
    // to import.
    CmbReport->clear();
    FReports.clear();
    FFile.clear();
    const int index = CmbYear->currentIndex();
    if (index < 0 || index >= FYears.size())
        return;
    const StyleYear &year = FYears.at(index);
    FFile = year.FileFor(FBudgetType);
    if (FFile.isEmpty())
        return;
    try {
        // The template's own id is passed just for the session's year; for another year 0 goes in
        // its place.
        FReports = LoadStyleReports(FFile, FRepType, year.Year == FSession.Year ? FReportId : 0);
    } catch (const AppError &e) {
        ShowError(e.message());
    }
    for (const StyleSource &s : FReports)
        CmbReport->addItem(s.Text);
    CmbReport->setCurrentIndex(-1);
}

void TFrmLoadStyle::ImportClick()
{
    const int report = CmbReport->currentIndex();
    if (CmbYear->currentIndex() < 0 || report < 0 || report >= FReports.size()) {
        ShowInfo(QStringLiteral("请选择年度以及报表样式,执行导入操作!"));
        return;
    }
    const int sourceId = FReports.at(report).Id;
    try {
        // Cross-table formulas are counted for fixed tables alone, and the question appears when
        // at least one is found. Answering no keeps the dialog open with its choice.
        if (FRepType == kFixedReport && CountCrossFormulas(FFile, sourceId) > 0 &&
            !AskYesNo(QStringLiteral("选择的表样存在跨表公式，导入后将清除跨表公式，是否继续导入？"),
                      kInfoCaption))
            return;
        CopyTemplateStyle(FSession.WithBudgetType(FBudgetType).YearDb(), FFile, sourceId, FReportId);
    } catch (const AppError &e) {
        // Nothing was copied: the template keeps its layout.
        ShowError(e.message());
        return;
    }
    accept();
}

bool ShowLoadStyle(const TSession &session, int reportId, int repType, TBudgetType budgetType,
                   QWidget *parent)
{
    TFrmLoadStyle dialog(session, reportId, repType, budgetType, parent);
    return dialog.exec() == QDialog::Accepted;
}
