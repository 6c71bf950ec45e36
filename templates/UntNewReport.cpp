/*
 * Edits the properties of a template and either creates it or updates the stored ones.
 * ShowNewReport builds the dialog, sets its fields, loads an existing template through
 * LoadNewReport and then runs it, so the F members must be set before exec(). BtnOkClick collects
 * the widgets into a ReportProperties and writes it. FBudgetType decides, through Db(), which
 * yearly database is read and written, and must follow the 数据类型 radios while they can be changed.
 */
#include "templates/UntNewReport.h"

#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "templates/TemplateStore.h"
#include "templates/UntDesignerParts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{
// The box and the group share one object name; ids are the positions in items, which the callers
// store with or without an offset.
QButtonGroup *RadioGroup(QWidget *page, QVBoxLayout *layout, const QString &name, const QString &caption,
                         const QStringList &items, int preset)
{
    auto *box = new QGroupBox(caption, page);
    box->setObjectName(name);
    QButtonGroup *group = FillRadioRow(box, name, items, preset);
    layout->addWidget(box);
    return group;
}

void SetGroupEnabled(QButtonGroup *group, bool on)
{
    for (QAbstractButton *b : group->buttons())
        b->setEnabled(on);
}
} // namespace

TFrmNewReport::TFrmNewReport(const TSession &session, QWidget *parent) : QDialog(parent), FSession(session)
{
    setObjectName(QStringLiteral("FrmNewReport"));
    setWindowTitle(QStringLiteral("报表属性设置"));
    auto *outer = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    outer->addWidget(PageControl);
    auto *basic = new QWidget(PageControl);
    auto *form = new QFormLayout(basic);
    EditCaption = new QLineEdit(basic);
    EditCaption->setObjectName(QStringLiteral("EditCaption"));
    EditCaption->setMaxLength(30);
    // QLineEdit refuses a key that breaks the pattern, so typing gives 标识 Latin letters alone; the
    // pattern accepts an empty text too.
    EditCaption->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z]*")), EditCaption));
    CmbReportType = new QComboBox(basic);
    CmbReportType->setObjectName(QStringLiteral("CmbReportType"));
    CmbReportType->addItems(
        {QStringLiteral("行列固定表"), QStringLiteral("行浮动表"), QStringLiteral("封面")});
    // Same value as the initial FPrevKind, and set before the signal is connected, so the first
    // change by the user starts from a matching state.
    CmbReportType->setCurrentIndex(1);
    EditShowStr = new QLineEdit(basic);
    EditShowStr->setObjectName(QStringLiteral("EditShowStr"));
    EditShowStr->setMaxLength(200);
    EditRepNum = new QLineEdit(basic);
    EditRepNum->setObjectName(QStringLiteral("EditRepNum"));
    EditRepNum->setMaxLength(30);
    CmbJine = new QComboBox(basic);
    CmbJine->setObjectName(QStringLiteral("CmbJine"));
    CmbJine->addItems({QStringLiteral("元"), QStringLiteral("千元"), QStringLiteral("万元"),
                       QStringLiteral("亿元"), QStringLiteral("人")});
    CmbJine->setCurrentIndex(-1);
    MRemark = new QPlainTextEdit(basic);
    MRemark->setObjectName(QStringLiteral("MRemark"));
    form->addRow(QStringLiteral("标识"), EditCaption);
    form->addRow(QStringLiteral("报表类型"), CmbReportType);
    form->addRow(QStringLiteral("标题"), EditShowStr);
    form->addRow(QStringLiteral("报表编号"), EditRepNum);
    form->addRow(QStringLiteral("计量单位"), CmbJine);
    form->addRow(QStringLiteral("备注"), MRemark);
    PageControl->addTab(basic, QStringLiteral("基本属性"));
    auto *other = new QWidget(PageControl);
    auto *otherLayout = new QVBoxLayout(other);
    RgBudgetType = RadioGroup(other, otherLayout, QStringLiteral("RgBudgetType"), QStringLiteral("数据类型"),
                              {QStringLiteral("预算"), QStringLiteral("决算")}, 0);
    RgAdapt = RadioGroup(other, otherLayout, QStringLiteral("RgAdapt"), QStringLiteral("适应范围"),
                         {QStringLiteral("输入表"), QStringLiteral("输出表")}, 0);
    RgUnitType =
        RadioGroup(other, otherLayout, QStringLiteral("RgUnitType"), QStringLiteral("应用单位"),
                   {QStringLiteral("行政单位"), QStringLiteral("事业单位"), QStringLiteral("所有单位")}, 2);
    RgTotal = RadioGroup(other, otherLayout, QStringLiteral("RgTotal"), QStringLiteral("合计方式"),
                         {QStringLiteral("不合计"), QStringLiteral("累加合计")}, 0);
    PageControl->addTab(other, QStringLiteral("其他"));
    const TDialogButtons buttons = AddDialogButtons(this, outer, QStringLiteral("BtnOk"),
                                                    QStringLiteral("确定"), QStringLiteral("BtnNo"), true);
    BtnOk = buttons.Ok;
    BtnNo = buttons.Cancel;
    connect(BtnOk, &QPushButton::clicked, this, &TFrmNewReport::BtnOkClick);
    connect(BtnNo, &QPushButton::clicked, this, &QDialog::reject);
    connect(CmbReportType, &QComboBox::currentIndexChanged, this, &TFrmNewReport::CmbReportTypeChange);
    // idClicked comes from clicks, not from setChecked(), so code that presets a radio sets
    // FBudgetType itself. Ids start at 0 and stored types at 1: 决算 has id 1 and is stored as 2.
    connect(RgBudgetType, &QButtonGroup::idClicked, this,
            [this](int id) { FBudgetType = BudgetTypeFromStored(id + 1); });
    // Typing starts in 标识, not on the page tabs.
    EditCaption->setFocus();
}

void TFrmNewReport::CmbReportTypeChange()
{
    // The locks of the kind being left are lifted first, then those of the new kind are set. Going
    // from cover to fixed table re-enables both groups, then locks 合计方式 again while 计量单位 stays
    // usable.
    if (FPrevKind == kFixedReport || FPrevKind == kCoverReport) {
        SetGroupEnabled(RgTotal, true);
        CmbJine->setEnabled(true);
    }
    const ReportKind kind = ReportKindFromStored(CmbReportType->currentIndex());
    if (kind == kFixedReport) {
        RgTotal->button(0)->setChecked(true);
        SetGroupEnabled(RgTotal, false);
    } else if (kind == kCoverReport) {
        SetGroupEnabled(RgTotal, false);
        CmbJine->setEnabled(false);
    }
    FPrevKind = kind;
}

void TFrmNewReport::LoadNewReport()
{
    const auto props = ReadReportProperties(FReportId, Db());
    if (!props)
        return;
    EditCaption->setText(props->Caption);
    CmbReportType->setCurrentIndex(props->RepType);
    EditShowStr->setText(props->ShowStr);
    EditRepNum->setText(props->RepNum);
    CmbJine->setCurrentIndex(props->MoneyUnit);
    MRemark->setPlainText(props->Remark);
    // An unknown stored value gives no button, and the preset of the constructor stays checked.
    if (QAbstractButton *b = RgBudgetType->button(props->BudgetType - 1))
        b->setChecked(true);
    if (QAbstractButton *b = RgAdapt->button(props->AdaptScope))
        b->setChecked(true);
    if (QAbstractButton *b = RgTotal->button(props->TotalType))
        b->setChecked(true);
    RgUnitType
        ->button(props->UnitType == QLatin1String("01")   ? 0
                 : props->UnitType == QLatin1String("02") ? 1
                                                          : 2)
        ->setChecked(true);
    EditCaption->setEnabled(false);
    CmbReportType->setEnabled(false);
    // setCurrentIndex() above signals just a changed index, and the stored 合计方式 was set after it.
    // The explicit call applies the kind's locks in both cases and puts a fixed table back to 不合计.
    CmbReportTypeChange();
    EditShowStr->setFocus();
}

void TFrmNewReport::SetReadOnly()
{
    // Input widgets are found by type, on both pages; 确定 and 取消 are left enabled so the dialog can
    // be closed.
    for (QWidget *w : findChildren<QWidget *>())
        if (w != BtnOk && w != BtnNo && !qobject_cast<QTabWidget *>(w) && !qobject_cast<QGroupBox *>(w) &&
            w->parentWidget() != PageControl && !w->inherits("QStackedWidget") && !w->inherits("QTabBar"))
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QRadioButton *>(w))
                w->setEnabled(false);
}

void TFrmNewReport::BtnOkClick()
{
    ReportProperties p;
    p.Caption = EditCaption->text();
    p.RepType = CmbReportType->currentIndex();
    p.ShowStr = EditShowStr->text();
    p.RepNum = EditRepNum->text();
    p.MoneyUnit = CmbJine->currentIndex();
    // QPlainTextEdit has no length limit, so the remark is cut to 200 characters here.
    p.Remark = MRemark->toPlainText().left(200);
    p.BudgetType = RgBudgetType->checkedId() + 1;
    // checkedId() is -1 when nothing is checked; such a group is stored as its first choice.
    p.AdaptScope = std::max(RgAdapt->checkedId(), 0);
    p.TotalType = std::max(RgTotal->checkedId(), 0);
    const int unitKind = RgUnitType->checkedId();
    // LoadNewReport maps these back; a value other than 01 and 02 shows as 所有单位.
    p.UnitType = unitKind == 0   ? QStringLiteral("01")
                 : unitKind == 1 ? QStringLiteral("02")
                                 : QStringLiteral("0");
    try {
        if (FIsNew) {
            // The check comes before anything is created, on the same database. A refusal or an
            // error leaves the dialog open with the input intact.
            if (const auto problem = CheckNewReport(Db(), p, FSession.YearId)) {
                ShowError(*problem);
                return;
            }
            CreateReport(Db(), p, FOrderNumber, FSession.Year, FSession.YearId);
        } else {
            UpdateReportProperties(FReportId, Db(), p);
        }
    } catch (const AppError &e) {
        ShowError(e.message());
        return;
    }
    accept();
}

TConnection TFrmNewReport::Db() const
{
    // Worked out at each call, so a click on the other 数据类型 sends both the check and the creation
    // to that type's database.
    return FSession.WithBudgetType(FBudgetType).YearDb();
}

bool ShowNewReport(const TSession &session, bool isNew, bool editable, int orderNumber,
                   TBudgetType budgetType, int reportId, QWidget *parent)
{
    TFrmNewReport dialog(session, parent);
    dialog.FIsNew = isNew;
    dialog.FOrderNumber = orderNumber;
    dialog.FReportId = reportId;
    if (isNew) {
        dialog.RgBudgetType->button(budgetType == TBudgetType::Budget ? 0 : 1)->setChecked(true);
        // Before 2008 a new template can be 决算 alone, whatever type was asked for.
        if (session.Year < 2008) {
            dialog.RgBudgetType->button(1)->setChecked(true);
            SetGroupEnabled(dialog.RgBudgetType, false);
        }
        dialog.FBudgetType = BudgetTypeFromStored(dialog.RgBudgetType->checkedId() + 1);
    } else {
        // Must precede LoadNewReport, which reads through Db().
        dialog.FBudgetType = budgetType;
        try {
            dialog.LoadNewReport();
        } catch (const AppError &e) {
            // Properties that cannot be read are not offered as empty ones.
            ShowError(e.message());
            return false;
        }
        // The type selects the database holding the template, so changing it here would send the
        // update to another one.
        SetGroupEnabled(dialog.RgBudgetType, false);
    }
    if (!editable)
        dialog.SetReadOnly();
    return dialog.exec() == QDialog::Accepted;
}
