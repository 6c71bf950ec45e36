/*
 * Imports a data pack into the session's year after a chain of checks and questions. The user
 * picks a file, tBtnImportClick confirms that the file and the year's templates exist, and
 * ImportData then loads, checks, audits and finally merges through one TDataReceiveRun. The merge
 * comes last, so every question is answered before it starts. A refusal by the user travels as an
 * AppError with an empty message and shares the exit of real failures.
 */
#include "exchange/UntRecieveData_Two.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/UntShowProgress.h"
#include "exchange/DataReceive.h"
#include "exchange/UntPackPathRow.h"
#include "exchange/UntPackShell.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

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

TfrmRecieveData_two::TfrmRecieveData_two(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmRecieveData_two");
    setWindowTitle(QStringLiteral("数据接收"));
    resize(445, 265);

    tBtnImport = AddToolButton("tBtnImport", QStringLiteral("导入数据"));
    Label1 = new QLabel(ClientArea());
    Label1->setObjectName("Label1");
    const TPackPathRow pathRow = NewPackPathRow(ClientArea(), QStringLiteral("接收文件路径："), this);
    lbl1 = pathRow.Caption;
    edtZipPath = pathRow.Path;
    btnBrows = pathRow.Browse;
    dlgOpen1 = new QFileDialog(this);
    dlgOpen1->setObjectName("dlgOpen1");
    dlgOpen1->setOption(QFileDialog::DontUseNativeDialog);
    dlgOpen1->setFileMode(QFileDialog::ExistingFile);
    dlgOpen1->setNameFilters({QStringLiteral("RAR文件(*.RAR)"), QStringLiteral("所有文件(*.*)")});
    MmInfo = new QPlainTextEdit(ClientArea());
    MmInfo->setObjectName("MmInfo");
    MmInfo->setReadOnly(true);
    MmInfo->setPlainText(
        QStringLiteral("1、选择需要接收的报表数据类型（预算或决算）；\n2、指定要接收的数据文件；\n"
                       "3、单击【导入数据】按钮，开始导入数据..."));
    ClientLayout()->addWidget(Label1);
    ClientLayout()->addLayout(pathRow.Layout);
    ClientLayout()->addWidget(MmInfo, 1);

    connect(tBtnImport, &QToolButton::clicked, this, &TfrmRecieveData_two::tBtnImportClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmRecieveData_two::btnBrowsClick);
    FormShow();
}

TfrmRecieveData_two::~TfrmRecieveData_two() = default;

void TfrmRecieveData_two::FormShow()
{
    Label1->setText(FSession.BudgetType == TBudgetType::Budget ? QStringLiteral("预算数据接收")
                                                               : QStringLiteral("决算数据接收"));
    FBudgetType = FSession.StoredBudgetType();
    // Until a file has been picked only a folder is shown here and FPackPath is empty, so a first
    // click on import leads to the file dialog.
    const QString year = GetAppPath() + QString::number(FSession.Year) + u'/';
    FWorkFolder = QFileInfo(year).isDir() ? year : GetAppPath();
    edtZipPath->setText(QDir::toNativeSeparators(FWorkFolder));
}

void TfrmRecieveData_two::btnBrowsClick()
{
    if (QFileInfo(FWorkFolder).isDir())
        dlgOpen1->setDirectory(FWorkFolder);
    if (dlgOpen1->exec() != QDialog::Accepted || dlgOpen1->selectedFiles().isEmpty())
        return;
    FPackPath = dlgOpen1->selectedFiles().constFirst();
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    // The next browse starts in the folder of the file just picked.
    FWorkFolder = WithTrailingSlash(QFileInfo(FPackPath).path());
}

void TfrmRecieveData_two::tBtnImportClick()
{
    // The handler returns after the dialog instead of going on, so the user has to click import
    // again once a file is chosen.
    if (FPackPath.isEmpty() || !QFileInfo(FPackPath).isFile()) {
        ShowInfo(QStringLiteral("报表文件没找到,请先指定文件!"));
        btnBrowsClick();
        return;
    }
    // Unread, the count would tell the user there are no templates.
    int templates = 0;
    try {
        TAdoQuery count(FSession.YearDb());
        // The placeholders take the budget type and the year id in that order. A count of 0 ends
        // the import with a message to receive the templates first.
        count.Open(QStringLiteral("SELECT COUNT(*) FROM ReportM WHERE BudgetType=? AND YearId=?"),
                   {FBudgetType, FSession.YearId});
        templates = count.Fields(0).toInt();
    } catch (const AppError &error) {
        ShowError(kDataImportFailed + u'\n' + error.message());
        return;
    }
    if (templates < 1) {
        ShowInfo(FBudgetType == 1 ? QStringLiteral("本年还没有预算表,请先接收表样!")
                                  : QStringLiteral("本年还没有决算表,请先接收表样!"));
        return;
    }
    // Dialogs inside ImportData run their own event loops, so the window is disabled to keep its
    // buttons from starting a second import meanwhile.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ImportData();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
}

// Each stage with a progress box ends by destroying the box before a dialog opens, and the next
// stage makes a new one. Both an exception and a refusal land in the handler at the end.
void TfrmRecieveData_two::ImportData()
{
    auto progress = std::make_unique<TProgressGuard>(QStringLiteral("正在解压数据..."));
    // Captures the pointer by reference, so it writes to whichever box is current, and does
    // nothing while there is none.
    const auto show = [&progress](const QString &text) {
        if (progress)
            progress->SetDisplay(text);
    };
    const TDataHeader header = ReadDataHeader(FPackPath, FSession);
    // A missing header ends the import without a message, whereas a refusal brings its own text.
    if (header.Missing)
        return;
    if (!header.Refusal.isEmpty()) {
        progress.reset();
        ShowInfo(header.Refusal);
        return;
    }
    QString failure;
    try {
        TDataReceiveRun run(FPackPath, header, FSession);
        run.Load();
        const QList<TUnitCheck> checks = run.CheckUnits();
        progress.reset();
        // The three callbacks supply the dialogs: a notice, a yes or no question and the overwrite
        // choice. The result is the list of units to keep, or no value when the import has to
        // stop; an empty list still counts as an answer.
        const std::optional<QStringList> kept = DecideUnits(
            checks, {[](const QString &text) { ShowInfo(text); },
                     [](const QString &text) { return AskYesNo(text, QStringLiteral("确认")); },
                     [](const QString &text) { return ShowOverwriteDialog(text, QStringLiteral("确认")); }});
        if (!kept)
            throw AppError(QString());
        progress = std::make_unique<TProgressGuard>(QStringLiteral("正在审核数据..."));
        const TReceiveAudit audit = run.Audit(*kept, show);
        progress.reset();
        // The listing is opened before the question about possible duplicates, so the user can
        // consult it when answering. A failed audit stops without asking; only a mere possibility
        // of duplicates leaves the choice to the user.
        if (audit.Failed || audit.PossibleSame)
            OpenErrorListing(audit.Listing);
        if (audit.Failed ||
            (audit.PossibleSame && !AskYesNo(QStringLiteral("接收的数据可能存在重复的人！是否继续接收?"),
                                             QStringLiteral("提示消息"))))
            throw AppError(QString());
        // Asked only when existing data would be overwritten, and naming the units one per line;
        // with nothing to replace the merge starts straight away.
        const QStringList replaced = run.UnitsToReplace();
        if (!replaced.isEmpty() && !AskYesNo(QStringLiteral("以下单位已有的数据将被接收的数据替换:\n") +
                                                 replaced.join(u'\n') + QStringLiteral("\n是否继续接收?"),
                                             QStringLiteral("确认")))
            throw AppError(QString());
        progress = std::make_unique<TProgressGuard>(QStringLiteral("正在导入数据..."));
        run.Merge(show);
        progress.reset();
        ShowInfo(QStringLiteral("数据导入结束!"));
        return;
    } catch (const AppError &error) {
        failure = error.message();
    }
    // Load, Audit and Merge can throw while a box is up, so it is removed here before any error is
    // shown.
    progress.reset();
    // A decipher failure gets its own box first; clearing the text keeps the general box that
    // follows from repeating it.
    if (failure == kDecipherFailed) {
        ShowError(kDecipherFailed);
        failure.clear();
    }
    ShowError(failure.isEmpty() ? kDataImportFailed : kDataImportFailed + u'\n' + failure);
}

bool TfrmRecieveData_two::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtZipPath && event->type() == QEvent::MouseButtonDblClick) {
        btnBrowsClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}
