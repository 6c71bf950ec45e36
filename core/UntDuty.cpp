/*
 * Shows the duty list in a grid and adds, renames, deletes and prints its entries. The rows member
 * mirrors the grid: grid row i shows rows[i], and the handlers turn a grid position into a duty
 * through that index. Reload() reads both afresh from the system database, selects a row and
 * copies its name into the edit field, which serves as the input for adding and renaming. The
 * three handlers that change data first check the user's identity, then ask the duty functions for
 * a refusal or a use count before they write.
 */
#include "core/UntDuty.h"

#include "core/Maintenance.h"
#include "core/UntNotices.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/Messages.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace duty;

namespace
{
const QString kUser = QStringLiteral("USER");
}

TfrmDuty::TfrmDuty(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName(QStringLiteral("frmDuty"));
    setWindowTitle(QStringLiteral("职务(职称)"));
    tBtnAdd = AddToolButton(QStringLiteral("tBtnAdd"), QStringLiteral("增加"));
    tBtnModify = AddToolButton(QStringLiteral("tBtnModify"), QStringLiteral("修改"));
    tBtnDelete = AddToolButton(QStringLiteral("tBtnDelete"), QStringLiteral("删除"));
    tBtnPrint = AddToolButton(QStringLiteral("tBtnPrint"), QStringLiteral("打印"));

    auto *box = new QGroupBox(QStringLiteral("  职务明细  "), ClientArea());
    auto *row = new QHBoxLayout(box);
    row->addWidget(new QLabel(QStringLiteral("职务名称"), box));
    edtName = new QLineEdit(box);
    edtName->setObjectName(QStringLiteral("edtName"));
    row->addWidget(edtName, 1);
    ClientLayout()->addWidget(box);
    DBGridEh1 = new QTableWidget(ClientArea());
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setColumnCount(3);
    DBGridEh1->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("是否系统内置")});
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->verticalHeader()->hide();
    ClientLayout()->addWidget(DBGridEh1, 1);

    // Typed text is limited to 40 bytes, 20 Chinese characters.
    connect(edtName, &QLineEdit::textEdited, this, [this](const QString &text) {
        QString cut = text;
        // A Chinese character takes two bytes in GBK, so 21 of them make 42 bytes and one is
        // dropped to reach 40. The textEdited signal comes from typing only, so the setText()
        // below does not run this handler again.
        while (GbkLength(cut) > 40)
            cut.chop(1);
        // Text within the limit is left alone, because setText() would move the cursor to the end.
        if (cut != text)
            edtName->setText(cut);
    });
    connect(edtName, &QLineEdit::returnPressed, this, &TfrmDuty::tBtnAddClick);
    connect(DBGridEh1, &QTableWidget::currentCellChanged, this, [this](int current) {
        // The current row is -1 when the grid has no current cell.
        if (current >= 0 && current < rows.size())
            edtName->setText(rows.at(current).name);
    });
    connect(tBtnAdd, &QToolButton::clicked, this, &TfrmDuty::tBtnAddClick);
    connect(tBtnModify, &QToolButton::clicked, this, &TfrmDuty::tBtnModifyClick);
    connect(tBtnDelete, &QToolButton::clicked, this, &TfrmDuty::tBtnDeleteClick);
    connect(tBtnPrint, &QToolButton::clicked, this, &TfrmDuty::tBtnPrintClick);
    // Comes last because it fills the grid and the edit field and switches the buttons, which must
    // all exist by then.
    Reload();
}

void TfrmDuty::Reload(const QString &locate)
{
    try {
        rows = ReadDuties(FSession.SystemDb);
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        // Emptied so that the grid and the list still agree after a failed read; the buttons that
        // need a row are then disabled.
        rows.clear();
    }
    // Keeps currentCellChanged from firing while the grid is refilled; the edit field is set
    // explicitly below instead.
    const QSignalBlocker block(DBGridEh1);
    DBGridEh1->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        auto *code = new QTableWidgetItem(QString::number(rows[i].code));
        code->setTextAlignment(Qt::AlignCenter);
        DBGridEh1->setItem(i, 0, code);
        DBGridEh1->setItem(i, 1, new QTableWidgetItem(rows[i].name));
        DBGridEh1->setItem(i, 2,
                           new QTableWidgetItem(rows[i].isSys ? QStringLiteral("是") : QStringLiteral("否")));
    }
    // The first row is the fallback when there is nothing to locate or no name matches; -1 stands
    // for an empty list. For names A1, B1, B2 and the text B the loop stops at row 1, the first
    // name that starts with it.
    int at = rows.isEmpty() ? -1 : 0;
    if (!locate.isEmpty())
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].name.startsWith(locate)) {
                at = i;
                break;
            }
    DBGridEh1->clearSelection();
    if (at >= 0) {
        DBGridEh1->setCurrentCell(at, 1);
        edtName->setText(rows.at(at).name);
    }
    SetButtons();
}

void TfrmDuty::SetButtons()
{
    // Adding is the one action that makes sense on an empty list, so tBtnAdd is not in this set.
    for (QToolButton *b : {tBtnModify, tBtnDelete, tBtnPrint})
        b->setEnabled(!rows.isEmpty());
}

QString TfrmDuty::TrimmedName()
{
    const QString name = edtName->text().trimmed();
    // Written back so the field shows exactly the name that is checked and stored.
    edtName->setText(name);
    return name;
}

void TfrmDuty::tBtnAddClick()
{
    // The check sits in the handler because Enter in the name field also leads here, not just the
    // button.
    if (!ShowNotices(RequireIdentity(FSession.User, kUser)))
        return;
    const QString name = TrimmedName();
    try {
        const QString refusal = CheckNewDuty(FSession.SystemDb, name);
        if (!refusal.isEmpty()) {
            ShowInfo(refusal);
            // This refusal is recognised by its text, so the literal must stay identical to the
            // one CheckNewDuty returns. Other refusals send the user back to the name field.
            if (refusal != QLatin1String("没有任何修改!"))
                edtName->setFocus();
            return;
        }
        AddDuty(FSession.SystemDb, name);
    } catch (const AppError &error) {
        // A failed insert is rolled back; the list shows what is stored.
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    Reload(name);
}

void TfrmDuty::tBtnModifyClick()
{
    if (!ShowNotices(RequireIdentity(FSession.User, kUser)))
        return;
    const int current = DBGridEh1->currentRow();
    if (current < 0 || current >= rows.size())
        return;
    const QString name = TrimmedName();
    try {
        // The check gets the whole stored row, old name included, to compare with the new one; the
        // update itself finds the duty by its code.
        const QString refusal = CheckRenameDuty(FSession.SystemDb, rows.at(current), name);
        if (!refusal.isEmpty()) {
            ShowInfo(refusal);
            edtName->setFocus();
            return;
        }
        RenameDuty(FSession.SystemDb, rows.at(current).code, name);
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
    }
    Reload(name);
}

void TfrmDuty::tBtnDeleteClick()
{
    if (!ShowNotices(RequireIdentity(FSession.User, kUser)))
        return;
    QList<int> selected;
    for (const QModelIndex &index : DBGridEh1->selectionModel()->selectedRows())
        selected << index.row();
    // The current row can be unselected, for example after a Ctrl+click; it then stands in for the
    // missing selection.
    if (selected.isEmpty() && DBGridEh1->currentRow() >= 0)
        selected << DBGridEh1->currentRow();
    QList<int> codes;
    QStringList refused;
    // Sorts the chosen rows before anything is deleted: with three rows of which one is in use,
    // two codes are kept for deletion and one name for the message. An error while counting ends
    // the action with nothing deleted.
    try {
        for (int row : selected) {
            const DutyRow &duty = rows.at(row);
            edtName->setText(duty.name);
            if (DutyUseCount(FSession.SystemDb, duty.code, duty.name) > 0)
                refused << duty.name;
            else
                codes << duty.code;
        }
    } catch (const AppError &error) {
        ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        SetButtons();
        return;
    }
    bool deleted = false;
    // When every chosen duty is in use there is nothing to confirm, and only the list of refused
    // names appears.
    if (!codes.isEmpty()) {
        if (!AskYesNo(QStringLiteral("确定要删除当前选择的职务吗?"), kInfoCaption)) {
            SetButtons();
            return;
        }
        try {
            DeleteDuties(FSession.SystemDb, codes);
            deleted = true;
        } catch (const AppError &error) {
            ShowInfo(QStringLiteral("sql执行失败！") + QLatin1Char('\r') + error.message());
        }
    }
    if (!refused.isEmpty())
        ShowInfo(QStringLiteral("以下职务已被使用,不能删除!") + QLatin1Char('\r') +
                 refused.join(QLatin1Char(',')));
    // A failed delete changed nothing: the list still shows what is stored,
    // and a refresh that failed as well would leave nothing to select.
    if (deleted)
        Reload();
    SetButtons();
}

void TfrmDuty::tBtnPrintClick()
{
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ShowInfo(QStringLiteral("当前没有可用的打印设备,请先安装打印机!"));
        return;
    }
    QString html =
        QStringLiteral("<h3 align=center>职务（职称）表</h3><table border=1 cellspacing=0 cellpadding=3>"
                       "<tr><th>编号</th><th>名称</th><th>是否系统内置</th></tr>");
    // The name is escaped so that a character such as < prints as text. The name and the last
    // column go in through one arg() call, which replaces both places at once; with separate calls
    // a name containing %3 would be taken for a placeholder.
    for (const DutyRow &row : rows)
        html += QStringLiteral("<tr><td align=center>%1</td><td>%2</td><td>%3</td></tr>")
                    .arg(row.code)
                    .arg(row.name.toHtmlEscaped(), row.isSys ? QStringLiteral("是") : QStringLiteral("否"));
    html += QStringLiteral("</table>");
    QPrinter printer;
    printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    QPrintPreviewDialog preview(&printer, this);
    // The preview can ask for painting more than once, so each request lays out a fresh document.
    // Capturing html by reference works because exec() does not return before the preview closes.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&](QPrinter *target) {
        QTextDocument document;
        document.setHtml(html);
        document.print(target);
    });
    preview.exec();
}
