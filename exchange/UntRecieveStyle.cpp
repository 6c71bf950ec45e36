/*
 * Imports report templates from a pack, either from a window or directly at login. Both routes
 * read the header, load the pack, ask before existing templates go, and only then import, using
 * one TStyleReceiveRun for loading and importing. RunStep wraps the two long steps with cursor,
 * progress box and error box, and its result decides whether the route goes on. They differ in
 * their condition: the window may replace applied templates, while the login route leaves as soon
 * as it finds one.
 */
#include "exchange/UntRecieveStyle.h"

#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/UntShowProgress.h"
#include "exchange/PackContainer.h"
#include "exchange/StylePack.h"
#include "exchange/UntPackPathRow.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace
{
// Runs one step of the receipt with the progress box; the error box tells a
// failure after the box is gone.
bool RunStep(const std::function<void()> &step)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString failure;
    // Success has its own flag because an AppError may carry an empty message, which must still
    // count as a failure.
    bool done = false;
    try {
        TProgressGuard progress(QStringLiteral("正在接收表样..."));
        step();
        done = true;
    } catch (const AppError &error) {
        failure = error.message();
    }
    // Reached on both paths, since the handler only stores the text; this keeps the override
    // cursor balanced before a box opens.
    QApplication::restoreOverrideCursor();
    if (done)
        return true;
    // A decipher failure becomes the headline itself; other failures get the general sentence,
    // with the stored message passed along as the second argument.
    ShowError(failure == kDecipherFailed ? kDecipherFailed : QStringLiteral("表样信息导入失败!请稍后再试。"),
              failure);
    return false;
}
} // namespace

TfrmRecieveStyle::TfrmRecieveStyle(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session), cl51(std::make_unique<TCell5>())
{
    setObjectName("frmRecieveStyle");
    setWindowTitle(QStringLiteral("表样接收"));
    resize(518, 251);

    tBtnImport = AddToolButton("tBtnImport", QStringLiteral("导入表样"));
    Label1 = new QLabel(ClientArea());
    Label1->setObjectName("Label1");
    const TPackPathRow pathRow = NewPackPathRow(ClientArea(), QStringLiteral("文件路径："), this);
    lbl1 = pathRow.Caption;
    edtZipPath = pathRow.Path;
    btnBrows = pathRow.Browse;
    dlgOpen1 = new QFileDialog(this);
    dlgOpen1->setObjectName("dlgOpen1");
    dlgOpen1->setOption(QFileDialog::DontUseNativeDialog);
    dlgOpen1->setFileMode(QFileDialog::ExistingFile);
    dlgOpen1->setDefaultSuffix(QStringLiteral("RAR"));
    dlgOpen1->setNameFilters({QStringLiteral("RAR文件(*.RAR)"), QStringLiteral("所有文件(*.*)")});
    MmInfo = new QPlainTextEdit(ClientArea());
    MmInfo->setObjectName("MmInfo");
    MmInfo->setReadOnly(true);
    MmInfo->setPlainText(
        QStringLiteral("1、选择需要导入的表样类型（预算或决算）；\n2、指定要导入的表样文件；\n"
                       "3、单击【导入表样】按钮，开始导入表样信息..."));
    ClientLayout()->addWidget(Label1);
    ClientLayout()->addLayout(pathRow.Layout);
    ClientLayout()->addWidget(MmInfo, 1);

    connect(tBtnImport, &QToolButton::clicked, this, &TfrmRecieveStyle::tBtnImportClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmRecieveStyle::btnBrowsClick);
    FormShow();
}

// Defined here, where TCell5 is a complete type, because destroying the owned cl51 needs its full
// definition.
TfrmRecieveStyle::~TfrmRecieveStyle() = default;

void TfrmRecieveStyle::FormShow()
{
    Label1->setText(FSession.BudgetType == TBudgetType::Budget ? QStringLiteral("接收预算表样")
                                                               : QStringLiteral("接收决算表样"));
    FBudgetType = FSession.StoredBudgetType();
    // With the name cleared, FPackPath is just the folder. That fails the isFile test in
    // tBtnImportClick, so an import click without a picked file opens the dialog.
    FPackFileName.clear();
    const QString year = GetAppPath() + QString::number(FSession.Year) + u'/';
    FWorkFolder = QFileInfo(year).isDir() ? year : GetAppPath();
    FPackPath = FWorkFolder + FPackFileName;
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
}

void TfrmRecieveStyle::btnBrowsClick()
{
    dlgOpen1->selectFile(FPackFileName);
    if (QFileInfo(FWorkFolder).isDir())
        dlgOpen1->setDirectory(FWorkFolder);
    // Cancelling leaves path and folder as they were, so an earlier choice stays valid.
    if (dlgOpen1->exec() != QDialog::Accepted || dlgOpen1->selectedFiles().isEmpty())
        return;
    FPackPath = dlgOpen1->selectedFiles().constFirst();
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    FWorkFolder = WithTrailingSlash(QFileInfo(FPackPath).path());
}

void TfrmRecieveStyle::tBtnImportClick()
{
    if (!QFileInfo(FPackPath).isFile()) {
        ShowInfo(QStringLiteral("表样文件没找到,请先指定文件!"));
        btnBrowsClick();
        return;
    }
    // Only type 1 depends on BudgetDbPath; other types pass this check even when it is empty.
    if (FBudgetType == 1 && FSession.BudgetDbPath.isEmpty()) {
        ShowInfo(QString::number(FSession.Year) + QStringLiteral("年没有预算库,无法导入表样"));
        return;
    }
    const TStyleHeader header = ReadStyleHeader(FPackPath, FSession);
    if (!header.Refusal.isEmpty())
        ShowInfo(header.Refusal);
    // A header without tables ends the import even when it gives no refusal, in which case no
    // message appears.
    if (header.Tables.isEmpty() || !header.Refusal.isEmpty())
        return;
    // The pack is read and checked before the question, and the templates
    // are replaced only after it, so no answer waits inside a transaction.
    TStyleReceiveRun run(FPackPath, header, FSession);
    // RunStep calls the lambda before it returns, so capturing the local run by reference is
    // sound. A failure has already been shown by then, so leaving quietly is enough.
    if (!RunStep([&run] { run.Load(); }))
        return;
    // Unread, the question before the year's templates and their data go
    // must not be skipped.
    int applied = 0;
    try {
        applied = CountAppliedStyles(FSession);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    // With a count of 0 there is nothing to lose and the question is skipped; with 1 or more, a no
    // leaves before Import is called.
    if (applied > 0 &&
        !AskYesNo(QStringLiteral("本年已经有表样,是否删除原有表样及报表?"), QStringLiteral("提示信息")))
        return;
    // Imports from the same run that was loaded above, with the window's own cell object as the
    // working sheet passed in.
    if (RunStep([this, &run] { run.Import(*cl51); }))
        ShowInfo(QStringLiteral("表样信息导入成功!"));
    ShowNotices(WriteIniString(QStringLiteral("LastLoadMess"), QStringLiteral("LastBudget"),
                               QString::number(static_cast<int>(FSession.BudgetType))));
}

bool TfrmRecieveStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtZipPath && event->type() == QEvent::MouseButtonDblClick) {
        btnBrowsClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}

// Finds the pack by its standard name or asks for it, then follows the same order as the window's
// import. It may end silently, as when templates are already applied, so a caller gets no result
// to test.
void AutoImportStylesAtLogin(QFileDialog *dlgOpen1, TCell5 &cell, const TSession &session)
{
    const int budgetType = session.StoredBudgetType();
    const QString yearText = QString::number(session.Year);
    // A year that already has its applied templates never looks for a pack;
    // nor does one whose templates could not be counted.
    try {
        if (CountAppliedStyles(session) != 0)
            return;
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    // For the year 2024 the pack is looked for under the application path in "2024/", with the
    // name built from year and type. Unlike the window, this route does not fall back to the
    // application path when that folder is absent.
    const QString fileName = StylePackFileName(session.Year, budgetType);
    QString folder = GetAppPath() + yearText + u'/';
    QString packPath = folder + fileName;
    if (!QFileInfo(packPath).isFile()) {
        ShowInfo(yearText + QStringLiteral("年表样文件没找到,请先指定文件!"));
        // Without a dialog the search ends after the message; the pointer may therefore be null,
        // unlike the cell, which is a reference.
        if (!dlgOpen1)
            return;
        dlgOpen1->setOption(QFileDialog::DontUseNativeDialog);
        dlgOpen1->setFileMode(QFileDialog::ExistingFile);
        // The folder may not exist, in which case the dialog keeps its own directory; the expected
        // name is suggested either way.
        if (QFileInfo(folder).isDir())
            dlgOpen1->setDirectory(folder);
        dlgOpen1->selectFile(fileName);
        if (dlgOpen1->exec() != QDialog::Accepted || dlgOpen1->selectedFiles().isEmpty())
            return;
        packPath = dlgOpen1->selectedFiles().constFirst();
    }
    // Checked after the pack is located but before it is read, so a year without the needed
    // database costs no header read.
    if (budgetType == 1 && session.BudgetDbPath.isEmpty()) {
        ShowInfo(yearText + QStringLiteral("年没有库,无法导入表样"));
        return;
    }
    const TStyleHeader header = ReadStyleHeader(packPath, session);
    if (!header.Refusal.isEmpty())
        ShowInfo(header.Refusal);
    if (header.Tables.isEmpty() || !header.Refusal.isEmpty())
        return;
    TStyleReceiveRun run(packPath, header, session);
    if (!RunStep([&run] { run.Load(); }))
        return;
    // Applied templates were ruled out at the start, so this question concerns unapplied ones and
    // lists them one per line. It comes after Load, so a pack that cannot be loaded never raises
    // it.
    const QStringList replaced = StylesToReplace(session);
    if (!replaced.isEmpty() && !AskYesNo(QStringLiteral("导入表样将删除本年以下未应用的表样:\n") +
                                             replaced.join(u'\n') + QStringLiteral("\n是否继续导入?"),
                                         QStringLiteral("提示信息")))
        return;
    if (RunStep([&run, &cell] { run.Import(cell); })) {
        ShowInfo(yearText + QStringLiteral("年预算表样信息导入成功,可直接录入数据!"));
        // Remembers the type only after a successful import, shifted down by one: a stored type of
        // 1 is written as "0".
        ShowNotices(WriteIniString(QStringLiteral("LastLoadMess"), QStringLiteral("LastBudget"),
                                   QString::number(budgetType - 1)));
    }
}
