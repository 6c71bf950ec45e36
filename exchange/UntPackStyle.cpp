/*
 * Lets the user tick report templates of one year and writes them into a single pack file. The
 * constructor builds the controls and picks the work folder, then FormShow derives the file name
 * from the session and fills the list. Browsing replaces folder and path together, and the export
 * collects the ticked ids and writes to FPackPath. Failures arrive as AppError and end in message
 * boxes.
 */
#include "exchange/UntPackStyle.h"
#include "core/UntNotices.h"

#include "core/Public.h"
#include "core/UntSelFileDir.h"
#include "core/UntShowProgress.h"
#include "exchange/StylePack.h"
#include "exchange/UntPackPathRow.h"
#include "exchange/UntPackShell.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Item data slot that carries the template id from LoadStyleList to the export, so the id need not
// be parsed out of the shown text.
constexpr int kStyleIdRole = Qt::UserRole + 42;
}

TfrmPackStyle::TfrmPackStyle(const TSession &session, QWidget *parent)
    : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmPackStyle");
    setWindowTitle(QStringLiteral("表样下发"));
    resize(669, 449);

    tBtnExport = AddToolButton("tBtnExport", QStringLiteral("表样下发"));
    Panel1 = new QFrame(ClientArea());
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(185);
    Panel2 = new QLabel(Panel1);
    Panel2->setObjectName("Panel2");
    Panel2->setAlignment(Qt::AlignCenter);
    chklstStyle = new QListWidget(Panel1);
    chklstStyle->setObjectName("chklstStyle");
    chklstStyle->setContextMenuPolicy(Qt::CustomContextMenu);
    chklstStyle->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    pmStyle = new QMenu(this);
    pmStyle->setObjectName("pmStyle");
    mniSeleAll = pmStyle->addAction(QStringLiteral("全选(&A)"));
    mniSeleAll->setObjectName("mniSeleAll");
    mniUnSeleAll = pmStyle->addAction(QStringLiteral("全消(&U)"));
    mniUnSeleAll->setObjectName("mniUnSeleAll");
    auto *left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(Panel2);
    left->addWidget(chklstStyle, 1);

    pnlOption = new QFrame(ClientArea());
    pnlOption->setObjectName("pnlOption");
    const TPackPathRow pathRow = NewPackPathRow(pnlOption, QStringLiteral("文件路径："), this);
    lbl1 = pathRow.Caption;
    edtZipPath = pathRow.Path;
    btnBrows = pathRow.Browse;
    chkOpenDir = new QCheckBox(QStringLiteral("导出完成后打开该路径"), pnlOption);
    chkOpenDir->setObjectName("chkOpenDir");
    chkOpenDir->setChecked(true);
    MmInfo = new QPlainTextEdit(pnlOption);
    MmInfo->setObjectName("MmInfo");
    MmInfo->setReadOnly(true);
    MmInfo->setPlainText(
        QStringLiteral("\n1、选择要下发的表样类型（预算或决算）；\n2、选择需要导出的表样；\n"
                       "3、指定表样文件的存放路径；\n4、单击【表样下发】按钮，开始导出表样信息..."));
    auto *right = new QVBoxLayout(pnlOption);
    right->addLayout(pathRow.Layout);
    right->addWidget(chkOpenDir);
    right->addWidget(MmInfo, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(Panel1);
    body->addWidget(pnlOption, 1);
    ClientLayout()->addLayout(body, 1);

    connect(tBtnExport, &QToolButton::clicked, this, &TfrmPackStyle::tBtnExportClick);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmPackStyle::btnBrowsClick);
    connect(mniSeleAll, &QAction::triggered, this, &TfrmPackStyle::mniSeleAllClick);
    connect(mniUnSeleAll, &QAction::triggered, this, &TfrmPackStyle::mniUnSeleAllClick);
    // The signal of a scrolling widget reports the point in viewport coordinates, so the viewport
    // does the mapping; the list itself would be off by its frame.
    connect(chklstStyle, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmStyle->popup(chklstStyle->viewport()->mapToGlobal(at)); });

    // The year's own folder is used only when it exists: for 2024 that is the application path
    // plus "2024/", otherwise the application path itself. It has to be settled before the
    // FormShow call below, which appends the file name to it.
    const QString year = GetAppPath() + QString::number(FSession.Year) + u'/';
    FWorkFolder = QFileInfo(year).isDir() ? year : GetAppPath();
    FPackPath = FWorkFolder + FPackFileName;
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    FormShow();
}

TfrmPackStyle::~TfrmPackStyle() = default;

// Recomputes caption, type, file name and list from the session but keeps FWorkFolder. A file name
// picked by browsing gives way to the standard one in the same folder, and ticks are lost because
// the list is rebuilt.
void TfrmPackStyle::FormShow()
{
    Panel2->setText(FSession.BudgetType == TBudgetType::Budget ? QStringLiteral("预算表样下发")
                                                               : QStringLiteral("决算表样下发"));
    FBudgetType = FSession.StoredBudgetType();
    FPackFileName = StylePackFileName(FSession.Year, FBudgetType);
    LoadStyleList();
    FPackPath = FWorkFolder + FPackFileName;
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
}

void TfrmPackStyle::LoadStyleList()
{
    chklstStyle->clear();
    try {
        // The leading :: selects the free function; without it the member of the same name would
        // be found. The call is evaluated before the first item is added, so if it throws, the
        // list stays empty.
        for (const TStyList &style : ::LoadStyleList(FSession)) {
            auto *item = new QListWidgetItem(style.RepNum + u' ' + style.ShowStr, chklstStyle);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            // An item shows its tick box only once a check state has been set, so even the
            // unticked state is set explicitly.
            item->setCheckState(Qt::Unchecked);
            item->setData(kStyleIdRole, style.Id);
        }
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + u'\r' + error.message());
    }
}

void TfrmPackStyle::mniSeleAllClick()
{
    for (int i = 0; i < chklstStyle->count(); ++i)
        chklstStyle->item(i)->setCheckState(Qt::Checked);
}

void TfrmPackStyle::mniUnSeleAllClick()
{
    for (int i = 0; i < chklstStyle->count(); ++i)
        chklstStyle->item(i)->setCheckState(Qt::Unchecked);
}

void TfrmPackStyle::btnBrowsClick()
{
    QString path = edtZipPath->text().trimmed();
    if (!SelectFilePath(path))
        return;
    // The extension test ignores case and looks only at the last four characters: "a.rar" stays as
    // it is, "a" becomes "a.RAR" and "a.zip" becomes "a.zip.RAR".
    if (path.right(4).toUpper() != u".RAR")
        path += QStringLiteral(".RAR");
    FPackPath = NormalizePath(path);
    edtZipPath->setText(QDir::toNativeSeparators(FPackPath));
    // Keeps the folder in step with the path, since the export checks FWorkFolder for existence
    // but writes to FPackPath. The trailing slash is needed because FormShow joins folder and name
    // without a separator.
    FWorkFolder = WithTrailingSlash(QFileInfo(FPackPath).path());
}

// Checks the list, the ticks and the folder before it queries whether the year was packed earlier.
// The two questions follow, and a no to either leaves before the export has started.
void TfrmPackStyle::tBtnExportClick()
{
    if (chklstStyle->count() == 0) {
        ShowInfo(QStringLiteral("没有要下发的表样,请先定制表样!"));
        return;
    }
    QList<int> ids;
    for (int i = 0; i < chklstStyle->count(); ++i)
        if (chklstStyle->item(i)->checkState() == Qt::Checked)
            ids << chklstStyle->item(i)->data(kStyleIdRole).toInt();
    if (ids.isEmpty()) {
        ShowInfo(QStringLiteral("请先选择表样!"));
        return;
    }
    if (!QFileInfo(FWorkFolder).isDir()) {
        ShowInfo(QStringLiteral("文件路径不存在,请重新指定路径!"));
        return;
    }
    // A failed lookup ends the export, because a plain false would skip the question about packing
    // again.
    bool packedBefore = false;
    try {
        packedBefore = StylesPackedBefore(FSession);
    } catch (const AppError &error) {
        ShowSqlFailure(error);
        return;
    }
    if (packedBefore &&
        !AskYesNo(QStringLiteral("本年的表样已经打包或下发,是否重新打包?"), QStringLiteral("提示信息")))
        return;
    if (QFileInfo::exists(FPackPath) &&
        !AskYesNo(QStringLiteral("打包文件已存在,是否删除?"), QStringLiteral("提示信息")))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString failure;
    // The guard lives inside the try block, so the progress box is gone before the handler runs.
    // The message is only stored there and shown after the cursor is restored, which keeps the
    // wait cursor off the error box.
    try {
        TProgressGuard progress(QStringLiteral("正在导出表样..."));
        PackStyles(ids, FSession, FPackPath);
    } catch (const AppError &error) {
        failure = error.message();
    }
    QApplication::restoreOverrideCursor();
    if (!failure.isEmpty()) {
        ShowError(failure);
        return;
    }
    // The path field takes no typing; naming the file written leaves no
    // doubt where the pack went.
    ShowInfo(QStringLiteral("表样信息打包成功!") + u'\n' + QDir::toNativeSeparators(FPackPath));
    // Calling an empty std::function would throw, hence the second test. What opens is the folder,
    // not the pack, and a refusal by the desktop goes unreported because the success message has
    // already named the file.
    if (chkOpenDir->isChecked() && PackShellOpen)
        PackShellOpen(FWorkFolder);
}

// NewPackPathRow registers this window as the filter of the path field. Returning true swallows
// the double click, so the field does not also select a word; other events go on to the base
// class.
bool TfrmPackStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtZipPath && event->type() == QEvent::MouseButtonDblClick) {
        btnBrowsClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}
