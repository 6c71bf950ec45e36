/*
 * Moves the login to another business year, either an existing one or one created here. The window
 * works on its own session, FSession, and on two stacked pages, one for switching and one for
 * creating. Both paths open the year's databases first and only then call TakeYear, which replaces
 * FSession and emits YearOpened, so a refused year leaves FSession as it was. The slots that reach
 * the databases catch AppError and show it.
 */
#include "app/UntYear.h"

#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

namespace
{
} // namespace

TfrmYear::TfrmYear(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmYear");
    setWindowTitle(QStringLiteral("年度管理"));
    BtnCreateYear = AddToolButton("BtnCreateYear", QStringLiteral("创建年度"));
    tbChangeYear = AddToolButton("tbChangeYear", QStringLiteral("切换年度"));

    PageControl1 = new QStackedWidget(ClientArea());
    Default = new QWidget(PageControl1);
    Default->setObjectName("Default");
    auto *defaultLayout = new QFormLayout(Default);
    EdtCurYear = new QLineEdit(Default);
    EdtCurYear->setObjectName("EdtCurYear");
    SetFieldReadOnly(EdtCurYear);
    cbChangeYear = new QComboBox(Default);
    cbChangeYear->setObjectName("cbChangeYear");
    defaultLayout->addRow(QStringLiteral("当前年度："), EdtCurYear);
    defaultLayout->addRow(QStringLiteral("切换年度："), cbChangeYear);

    NewYear = new QWidget(PageControl1);
    NewYear->setObjectName("NewYear");
    auto *newLayout = new QFormLayout(NewYear);
    edtYear = new QSpinBox(NewYear);
    edtYear->setObjectName("edtYear");
    edtYear->setRange(1900, 2999);
    newLayout->addRow(QStringLiteral("年度："), edtYear);
    // Created without a parent because addRow below hands the layout to newLayout, which then owns
    // it.
    auto *buttons = new QHBoxLayout();
    BtnSaveYear = new QPushButton(QStringLiteral("保存"), NewYear);
    BtnSaveYear->setObjectName("BtnSaveYear");
    btnYearCancel = new QPushButton(QStringLiteral("取消"), NewYear);
    btnYearCancel->setObjectName("btnYearCancel");
    buttons->addWidget(BtnSaveYear);
    buttons->addWidget(btnYearCancel);
    newLayout->addRow(buttons);

    PageControl1->addWidget(Default);
    PageControl1->addWidget(NewYear);
    ClientLayout()->addWidget(PageControl1);

    connect(tbChangeYear, &QToolButton::clicked, this, &TfrmYear::tbChangeYearClick);
    connect(BtnCreateYear, &QToolButton::clicked, this, &TfrmYear::BtnCreateYearClick);
    connect(btnYearCancel, &QPushButton::clicked, this, &TfrmYear::btnYearCancelClick);
    connect(BtnSaveYear, &QPushButton::clicked, this, &TfrmYear::BtnSaveYearClick);

    EdtCurYear->setText(QString::number(FSession.Year) + QStringLiteral("年"));
    // A failure here is shown and the window still opens: FillYears clears the list before it asks
    // for the years, so there is just nothing to switch to.
    try {
        FillYears();
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
    PageControl1->setCurrentWidget(Default);
}

void TfrmYear::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepting the event without opening a menu keeps it from going on to the parent widget.
    event->accept();
}

void TfrmYear::FillYears()
{
    cbChangeYear->clear();
    for (int year : OtherYears(FSession.SystemDb, FSession.Year))
        cbChangeYear->addItem(QString::number(year) + QStringLiteral("年"));
    // Adding the first item to an empty combo box selects it. Index -1 undoes that, so the text
    // stays empty and tbChangeYearClick can tell that no year was chosen.
    cbChangeYear->setCurrentIndex(-1);
}

void TfrmYear::tbChangeYearClick()
{
    const QString text = cbChangeYear->currentText().trimmed();
    if (text.isEmpty()) {
        cbChangeYear->setFocus();
        ShowInfo(QStringLiteral("请选择需要切换的年度！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否确定切换年度？"), QStringLiteral("提示")))
        return;
    // The items carry a suffix, so only the first four characters are the number: "2025年" gives
    // 2025.
    const int year = text.left(4).toInt();
    try {
        // A login works on one budget type: a year without a database of that
        // type cannot serve it.
        const int dataType = FSession.StoredBudgetType();
        if (CountYearDatabases(FSession.SystemDb, year, dataType) < 1) {
            ShowError(QString::number(year) + QStringLiteral("年业务数据库连接失败！请检查！"));
            return;
        }
        const TOpenedYear opened = OpenYearDatabases(*FSession.Databases, year);
        // Returning before TakeYear keeps the session, the year field and the list on the old
        // year.
        if (!ShowNotices(opened))
            return;
        EdtCurYear->setText(text.left(4));
        TakeYear(opened);
        // Must follow TakeYear, because the list is built around FSession.Year, which has just
        // changed.
        FillYears();
        if (FSession.BudgetType == TBudgetType::FinalAccounts)
            ShowNotices(EnsureProvinceTable(*FSession.Databases, FSession.Year));
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
}

// Shared last step of switching and creating. The result of the ini write is shown but not tested,
// so YearOpened is emitted even when that write brings a notice.
void TfrmYear::TakeYear(const TOpenedYear &opened)
{
    FSession = opened.AppliedTo(FSession);
    ShowNotices(WriteIniString("LastLoadMess", "LastYear", QString::number(FSession.Year)));
    emit YearOpened(FSession);
}

void TfrmYear::BtnCreateYearClick()
{
    // Both tool buttons stay off while the create page shows. btnYearCancelClick turns them on
    // again, so each way back to the first page has to go through it.
    BtnCreateYear->setEnabled(false);
    tbChangeYear->setEnabled(false);
    PageControl1->setCurrentWidget(NewYear);
    try {
        const QVariant max = MaxYear(FSession.SystemDb);
        // Proposes the year after the latest one, 2027 when that is 2026, or today's year when
        // none is stored. The spin box clamps the value to its range.
        edtYear->setValue(max.isValid() ? max.toInt() + 1 : QDate::currentDate().year());
    } catch (const AppError &error) {
        // Not knowing the years, the window offers none to create.
        ShowSqlFailure(error);
        btnYearCancelClick();
    }
}

// Serves the cancel button, a failed start of creating and a finished SaveYear alike.
void TfrmYear::btnYearCancelClick()
{
    BtnCreateYear->setEnabled(true);
    tbChangeYear->setEnabled(true);
    PageControl1->setCurrentWidget(Default);
}

void TfrmYear::BtnSaveYearClick()
{
    const QString text = edtYear->text().trimmed();
    const int year = text.toInt();
    try {
        SaveYear(text, year);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
    }
}

// Checks the year, creates its files, opens them and moves the session, in that order. Each early
// return leaves the create page open with the entered year, so the user can correct it or try
// again.
void TfrmYear::SaveYear(const QString &text, int year)
{
    if (!text.isEmpty() && YearExists(FSession.SystemDb, year)) {
        ShowInfo(QStringLiteral("在当前系统中已经存在【") + text +
                 QStringLiteral("】年度，请重新填写要创建的年度！"));
        edtYear->setFocus();
        return;
    }
    if (year < 1900 || year >= 2999) {
        ShowInfo(QStringLiteral("年度的数值应该在1900－2999之间，请重新填写！"));
        edtYear->setFocus();
        return;
    }
    // Creation has its own handler, which shows the error's own message and stops before anything
    // is opened. An AppError from the other steps goes up to BtnSaveYearClick.
    try {
        CreateYearFiles(*FSession.Databases, year, year != 2007);
    } catch (const AppError &error) {
        ShowError(error.message());
        return;
    }
    const TOpenedYear opened = OpenYearDatabases(*FSession.Databases, year);
    if (!ShowNotices(opened))
        return;
    TakeYear(opened);
    EdtCurYear->setText(text);
    btnYearCancelClick();
    FillYears();
    // Comes after TakeYear so that FSession.Year is already the new year. Unlike a switch, this
    // runs for every budget type.
    ShowNotices(EnsureProvinceTable(*FSession.Databases, FSession.Year));
}
