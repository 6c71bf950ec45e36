/*
 * Runs the dialog that imports one unit's employees from an archive file in three ordered steps.
 * Choosing a file reads it into FArchive and enables the unit field; choosing a unit fills FEnCode
 * and FEnName; importing passes both, with the opener's FContext, to ImportEmployees. FArchiveRead
 * ties the steps together: it is true only while FArchive holds an archive that was read without a
 * refusal, and the later steps check it. The opener must set FContext before the import and finds
 * the outcome in FResult once the dialog closes as accepted.
 */
#include "entry/UntImport.h"

#include "core/Backup.h"
#include "core/UntShowProgress.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "platform/WorkingFolder.h"
#include "units/UntSelUnit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

QPointer<TFrmImport> FrmImport;

namespace
{
QString RunOpenDialog(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("选择导入文件"));
}

// Lets the user pick one unit from the Enterprise table in databaseFile. The picker returns a list
// even for a single selection, so the first entry is the answer; a list that is present must not
// be empty, because constFirst needs an element. Cancelling gives nullopt.
std::optional<TUnitChoice> RunArchiveUnitPicker(const TSession &session, const QString &databaseFile)
{
    const std::optional<TUnitChoices> chosen = RunUnitPicker(session, {.SelectScope = QStringLiteral("Leaf"),
                                                                       .SingleSelect = 1,
                                                                       .TreeKind = 0,
                                                                       .CheckUnitInfo = 1,
                                                                       .EnterpriseDb = databaseFile});
    if (!chosen)
        return std::nullopt;
    return chosen->constFirst();
}

// Shows the wait cursor for the life of a block, also when the block is left by an exception. Qt
// keeps override cursors on a stack, so each set needs exactly one restore; a copy would restore
// twice, hence no copying.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
} // namespace

std::function<QString(QWidget *)> TFrmImport::ChooseFile = RunOpenDialog;
std::function<std::optional<TUnitChoice>(const TSession &, const QString &)> TFrmImport::ChooseArchiveUnit =
    RunArchiveUnitPicker;

TFrmImport::TFrmImport(const TSession &session, QWidget *owner) : QDialog(owner), FSession(session)
{
    setObjectName(QStringLiteral("FrmImport"));
    setWindowTitle(QStringLiteral("数据导入"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *grid = new QGridLayout;
    EdtFileName = new QLineEdit(this);
    EdtFileName->setObjectName(QStringLiteral("EdtFileName"));
    SetFieldReadOnly(EdtFileName);
    EdtFileName->installEventFilter(this);
    bbtFile = new QToolButton(this);
    bbtFile->setObjectName(QStringLiteral("bbtFile"));
    bbtFile->setText(QStringLiteral("..."));
    bbtFile->setToolTip(QStringLiteral("选择导入文件"));
    EdtSelUnt = new QLineEdit(this);
    EdtSelUnt->setObjectName(QStringLiteral("EdtSelUnt"));
    SetFieldReadOnly(EdtSelUnt);
    EdtSelUnt->installEventFilter(this);
    // Stays disabled until an archive has been read, since there are no units to choose from
    // before that.
    EdtSelUnt->setEnabled(false);
    bbtSelUnit = new QToolButton(this);
    bbtSelUnit->setObjectName(QStringLiteral("bbtSelUnit"));
    bbtSelUnit->setText(QStringLiteral("..."));
    bbtSelUnit->setToolTip(QStringLiteral("选择预算单位"));
    bbtSelUnit->setEnabled(false);
    grid->addWidget(new QLabel(QStringLiteral("导入文件： "), this), 0, 0);
    grid->addWidget(EdtFileName, 0, 1);
    grid->addWidget(bbtFile, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("预算单位： "), this), 1, 0);
    grid->addWidget(EdtSelUnt, 1, 1);
    grid->addWidget(bbtSelUnit, 1, 2);
    bbtImport = new QPushButton(QStringLiteral("导入"), this);
    bbtImport->setObjectName(QStringLiteral("bbtImport"));
    bbtCancel = new QPushButton(QStringLiteral("取消"), this);
    bbtCancel->setObjectName(QStringLiteral("bbtCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bbtImport);
    buttons->addWidget(bbtCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(bbtFile, &QToolButton::clicked, this, &TFrmImport::bbtFileClick);
    connect(bbtSelUnit, &QToolButton::clicked, this, &TFrmImport::bbtSelUnitClick);
    connect(bbtImport, &QPushButton::clicked, this, &TFrmImport::bbtImportClick);
    connect(bbtCancel, &QPushButton::clicked, this, &TFrmImport::bbtCancelClick);
}

TFrmImport::~TFrmImport() = default;

bool TFrmImport::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == EdtFileName) {
            bbtFileClick();
            return true;
        }
        // The enabled check keeps a double-click from opening the picker while its button is
        // disabled.
        if (watched == EdtSelUnt && EdtSelUnt->isEnabled()) {
            bbtSelUnitClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmImport::bbtFileClick()
{
    const QString file = ChooseFile ? ChooseFile(this) : QString();
    if (file.isEmpty())
        return;
    // Everything derived from the previous archive goes before the new one is read, so a refused
    // file cannot leave an old unit beside a new file name.
    bbtSelUnit->setEnabled(false);
    EdtSelUnt->setEnabled(false);
    EdtSelUnt->clear();
    FEnCode.clear();
    FEnName.clear();
    EdtFileName->setText(file);
    FArchiveRead = false;
    {
        // The inner block ends before any message appears, so the wait cursor does not stay over
        // the message box.
        WaitCursor wait;
        FArchive = ReadImportArchive(file, FSession.Year);
    }
    if (!FArchive.Refusal.isEmpty()) {
        ShowInfo(FArchive.Refusal);
        return;
    }
    FArchiveRead = true;
    bbtSelUnit->setEnabled(true);
    EdtSelUnt->setEnabled(true);
    // An archive that names a single unit needs no picker: the unit is filled in here, and the
    // user may still open the picker.
    if (!FArchive.OnlyUnitCode.isEmpty()) {
        FEnCode = FArchive.OnlyUnitCode;
        FEnName = FArchive.OnlyUnitName;
        EdtSelUnt->setText(FEnName);
    }
}

void TFrmImport::bbtSelUnitClick()
{
    const QString file = EdtFileName->text().trimmed();
    if (file.isEmpty()) {
        ShowInfo(QStringLiteral("请选择导入文件！"));
        return;
    }
    if (!QFileInfo(file).isFile()) {
        ShowInfo(QStringLiteral("导入文件不存在！"));
        return;
    }
    if (!FArchiveRead)
        return;
    // The picker reads the archive's units from a private file of their own;
    // the year's database is not touched.
    const std::unique_ptr<WorkingFolder> folder = NewUnpackFolder();
    // folder has to live until the function returns, because the picker reads db from inside it.
    const QString db = folder->filePath(QStringLiteral("Enterprise.db"));
    try {
        if (!folder->isValid())
            throw AppError(folder->errorString());
        WriteEnterpriseTable(FArchive.Units, db);
    } catch (const AppError &e) {
        ShowError(QStringLiteral("导入错误！"), e.message());
        return;
    }
    if (!ChooseArchiveUnit)
        return;
    if (const std::optional<TUnitChoice> unit = ChooseArchiveUnit(FSession, db)) {
        FEnCode = unit->Code;
        FEnName = unit->Name;
        EdtSelUnt->setText(unit->Name);
    }
}

void TFrmImport::bbtImportClick()
{
    const QString file = EdtFileName->text().trimmed();
    // The file is checked again because it may have been removed since it was read, and
    // FArchiveRead turns away a file whose reading was refused.
    if (file.isEmpty() || !QFileInfo(file).isFile() || !FArchiveRead) {
        ShowInfo(QStringLiteral("请选择要导入的文件,并且确保该文件是合法的导入文件！"));
        return;
    }
    if (EdtSelUnt->text().isEmpty()) {
        ShowInfo(QStringLiteral("请选择要导入的单位！"));
        return;
    }
    try {
        // Rows already present for the unit in FContext need the user's consent. Answering no
        // closes the dialog as rejected instead of returning to it.
        if (CountUnitRows(FContext) > 0 &&
            !AskYesNo(QStringLiteral("本系统中该单位已有数据，是否删除后继续导入？"),
                      QStringLiteral("提示"))) {
            done(QDialog::Rejected);
            return;
        }
        TXmlImportResult result;
        {
            TProgressGuard progress(QStringLiteral("正在导入数据......"));
            result = ImportEmployees(FContext, FArchive.Employees, FEnCode, FEnName);
        }
        if (!result.Refusal.isEmpty()) {
            ShowInfo(result.Refusal);
            done(QDialog::Rejected);
            return;
        }
        // FResult is set on success only; a refusal or an AppError leaves it as it was and closes
        // the dialog as rejected.
        FResult = result;
        done(QDialog::Accepted);
    } catch (const AppError &e) {
        ShowError(QStringLiteral("导入错误！"), e.message());
        done(QDialog::Rejected);
    }
}

void TFrmImport::bbtCancelClick()
{
    done(QDialog::Rejected);
}
