/*
 * Lets the user pair columns of this report with those of an earlier year's report and stores the
 * pairs as the import setting. Control cascades downwards: a new year or budget type opens that
 * source and refills the report list, and a new report refills the column lists and applies the
 * stored pairs. Pairing moves a column from each list into one entry of lbConnField, and unpairing
 * moves both back. Item data carries the encoded columns, so the lists themselves are the working
 * state until OK saves it. After an accepted setting the data-entry window reconnects its
 * database.
 */
#include "entry/UntImportData.h"
#include "core/UntNotices.h"

#include "core/Database.h"
#include "core/TreeBuilderWidget.h"
#include "entry/DataSheet.h"
#include "entry/UntBuildReport.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Joins the two captions of a pair in lbConnField. RestoreMatch splits the text at the first
// occurrence to get the captions back, so both places must use this constant.
const QString kPairText = QStringLiteral("<=>");

// Backspace would clear the drop-down lists' choice in the original; here it
// is simply swallowed.
class SwallowBackspace : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the key press is consumed; other keys and events reach the combo box as usual.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Backspace)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// The text shows the caption, while the encoded column travels in UserRole for ItemColumn to parse
// back. The item belongs to no list yet; the list it is added to takes ownership.
QListWidgetItem *ColumnItem(const TThisItemData &column)
{
    auto *item = new QListWidgetItem(column.Caption);
    item->setData(Qt::UserRole, ColumnCode(column));
    return item;
}

TThisItemData ItemColumn(const QListWidgetItem *item)
{
    return ParseColumnCode(item->data(Qt::UserRole).toString());
}

// Compares names without regard to case and returns the first hit, or null when the column is
// absent, for instance because it is already paired.
QListWidgetItem *FindByFName(QListWidget *list, const QString &fname)
{
    for (int i = 0; i < list->count(); ++i)
        if (ItemColumn(list->item(i)).FName.compare(fname, Qt::CaseInsensitive) == 0)
            return list->item(i);
    return nullptr;
}

// A column back into its list before the first entry whose ColNum is not
// smaller.
void InsertByColNum(QListWidget *list, const TThisItemData &column)
{
    // Starts at the end, so a column with the highest number is appended. With ColNums 1, 3, 5 in
    // the list, a column numbered 3 goes to index 1, ahead of the equal one, and one numbered 7
    // goes to index 3.
    int at = list->count();
    for (int i = 0; i < list->count(); ++i)
        if (ItemColumn(list->item(i)).ColNum >= column.ColNum) {
            at = i;
            break;
        }
    list->insertItem(at, ColumnItem(column));
}

QToolButton *ArrowButton(QWidget *parent, const char *name, const QString &text, const QString &hint)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(hint);
    b->setMinimumWidth(36);
    return b;
}
} // namespace

TFrmImportData::TFrmImportData(const TSession &session, QWidget *parent) : QDialog(parent), FSession(session)
{
    setObjectName(QStringLiteral("FrmImportData"));
    setWindowTitle(QStringLiteral("导入设置"));
    resize(671, 444);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    auto *source = new QGridLayout;
    source->addWidget(new QLabel(QStringLiteral("请选择导入数据的年度："), this), 0, 0);
    cbYear = new QComboBox(this);
    cbYear->setObjectName(QStringLiteral("cbYear"));
    source->addWidget(cbYear, 0, 1);
    rgBType = new QGroupBox(this);
    rgBType->setObjectName(QStringLiteral("rgBType"));
    auto *typeLayout = new QHBoxLayout(rgBType);
    rbBudget = new QRadioButton(QStringLiteral("预算"), rgBType);
    rbBudget->setObjectName(QStringLiteral("rgBType0"));
    rbFinal = new QRadioButton(QStringLiteral("决算"), rgBType);
    rbFinal->setObjectName(QStringLiteral("rgBType1"));
    typeLayout->addWidget(rbBudget);
    typeLayout->addWidget(rbFinal);
    // The ids 0 and 1 only identify the buttons inside the group; chosenType translates the
    // checked button into the stored values 1 and 2.
    auto *types = new QButtonGroup(this);
    types->addButton(rbBudget, 0);
    types->addButton(rbFinal, 1);
    source->addWidget(rgBType, 0, 2);
    source->addWidget(new QLabel(QStringLiteral("请选择导入的报表："), this), 1, 0);
    cbRptName = new QComboBox(this);
    cbRptName->setObjectName(QStringLiteral("cbRptName"));
    source->addWidget(cbRptName, 1, 1, 1, 2);
    source->setColumnStretch(1, 1);
    layout->addLayout(source);

    auto *lists = new QGridLayout;
    lists->addWidget(new QLabel(QStringLiteral("本报表字段"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("往年报表字段"), this), 0, 2);
    lists->addWidget(new QLabel(QStringLiteral("已匹配字段"), this), 0, 4);
    lbThisRpt = new QListWidget(this);
    lbThisRpt->setObjectName(QStringLiteral("lbThisRpt"));
    lbOtherRpt = new QListWidget(this);
    lbOtherRpt->setObjectName(QStringLiteral("lbOtherRpt"));
    lbConnField = new QListWidget(this);
    lbConnField->setObjectName(QStringLiteral("lbConnField"));
    lists->addWidget(lbThisRpt, 1, 0);
    lists->addWidget(new QLabel(kPairText, this), 1, 1);
    lists->addWidget(lbOtherRpt, 1, 2);
    auto *arrows = new QVBoxLayout;
    SBtnRight = ArrowButton(this, "SBtnRight", QStringLiteral(">"), QStringLiteral("匹配选择的字段"));
    SBtnAllRight = ArrowButton(this, "SBtnAllRight", QStringLiteral(">>"), QStringLiteral("全部匹配"));
    SBtnAllRight->setVisible(false);
    SBtnLeft = ArrowButton(this, "SBtnLeft", QStringLiteral("<"), QStringLiteral("取消选择的已匹配字段"));
    SBtnAllLeft =
        ArrowButton(this, "SBtnAllLeft", QStringLiteral("<<"), QStringLiteral("取消全部已匹配字段"));
    SBtnUp = ArrowButton(this, "SBtnUp", QStringLiteral("↑"), QStringLiteral("选择上一个已匹配字段"));
    SBtnDown = ArrowButton(this, "SBtnDown", QStringLiteral("↓"), QStringLiteral("选择下一个已匹配字段"));
    arrows->addStretch();
    for (QToolButton *b : {SBtnRight, SBtnAllRight, SBtnLeft, SBtnAllLeft, SBtnUp, SBtnDown})
        arrows->addWidget(b);
    arrows->addStretch();
    lists->addLayout(arrows, 1, 3);
    lists->addWidget(lbConnField, 1, 4);
    layout->addLayout(lists, 1);

    auto *buttons = new QHBoxLayout;
    bBtnOk = new QPushButton(QStringLiteral("确定"), this);
    bBtnOk->setObjectName(QStringLiteral("bBtnOk"));
    bbtnCancel = new QPushButton(QStringLiteral("取消"), this);
    bbtnCancel->setObjectName(QStringLiteral("bbtnCancel"));
    buttons->addStretch();
    buttons->addWidget(bBtnOk);
    buttons->addWidget(bbtnCancel);
    layout->addLayout(buttons);

    auto *backspace = new SwallowBackspace(this);
    cbYear->installEventFilter(backspace);
    cbRptName->installEventFilter(backspace);

    // currentIndexChanged also fires when code changes the index, so the methods that refill the
    // combo boxes block signals. idClicked and itemClicked report user clicks only; code that
    // checks a radio button or moves a row must call the follow-up itself.
    connect(cbYear, &QComboBox::currentIndexChanged, this, [this] { cbYearChange(); });
    connect(types, &QButtonGroup::idClicked, this, [this] { rgBTypeClick(); });
    connect(cbRptName, &QComboBox::currentIndexChanged, this, [this] { cbRptNameChange(); });
    connect(lbThisRpt, &QListWidget::itemClicked, this, [this] { lbThisRptClick(); });
    connect(lbConnField, &QListWidget::itemClicked, this, [this] { lbConnFieldClick(); });
    connect(SBtnRight, &QToolButton::clicked, this, &TFrmImportData::SBtnRightClick);
    connect(SBtnLeft, &QToolButton::clicked, this, &TFrmImportData::SBtnLeftClick);
    connect(SBtnAllLeft, &QToolButton::clicked, this, &TFrmImportData::SBtnAllLeftClick);
    connect(SBtnUp, &QToolButton::clicked, this, &TFrmImportData::SBtnUpClick);
    connect(SBtnDown, &QToolButton::clicked, this, &TFrmImportData::SBtnDownClick);
    connect(bBtnOk, &QPushButton::clicked, this, &TFrmImportData::bBtnOkClick);
    connect(bbtnCancel, &QPushButton::clicked, this, &TFrmImportData::bbtnCancelClick);
}

TFrmImportData::~TFrmImportData() = default;

void TFrmImportData::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A later show event, such as after hiding and showing again, must not run FormShow, which
    // would reset the choices. The first one comes after ShowImportData has set the report fields
    // that FormShow reads.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// Identifies the setting being edited; reading, saving and deleting in ImportSet all go through
// this key.
TImportTarget TFrmImportData::target() const
{
    return {FSession.Year, FSession.BudgetType, FTableName};
}

int TFrmImportData::chosenType() const
{
    return rbFinal->isChecked() ? 2 : 1;
}

int TFrmImportData::chosenYear() const
{
    // Entries look like "2022年": the first four characters give 2022. With no current entry the
    // text is empty and toInt yields 0, which callers take as no year.
    return cbYear->count() > 0 ? cbYear->currentText().left(4).trimmed().toInt() : 0;
}

void TFrmImportData::setChosenType(int type)
{
    (type == 2 ? rbFinal : rbBudget)->setChecked(true);
}

void TFrmImportData::FillColumnList(QListWidget *list, const QString &reportId, TConnection db,
                                    const TColumnFilter &filter)
{
    list->clear();
    if (reportId.isEmpty())
        return;
    // Callers set only what differs between the two lists; login year and target table are the
    // same for both and are added to a copy.
    TColumnFilter f = filter;
    f.LoginYear = FSession.Year;
    f.TargetTable = FTableName;
    try {
        for (const TThisItemData &column : ReadImportColumns(db, reportId, f))
            list->addItem(ColumnItem(column));
    } catch (const AppError &e) {
        ShowSqlFailure(e);
    }
}

void TFrmImportData::reloadThisReport()
{
    // The empty filter excludes no matched columns, so paired ones return to the list as well.
    // Clear lbConnField together with this call, or a column would appear both free and paired.
    FillColumnList(lbThisRpt, FReportId, FSession.YearDb(), {});
}

void TFrmImportData::reloadOtherReport(int fieldType)
{
    // Columns already used in a pair are left out by id, so lbConnField must be up to date before
    // this runs. Callers that have no particular target column in mind leave fieldType at 0.
    TColumnFilter filter;
    filter.FieldType = fieldType;
    filter.ExcludeIds = matchedIds(true);
    FillColumnList(lbOtherRpt, FSourceReportId, FSource, filter);
}

// Collects one side of the pairs: source ids to hide used columns from the source list, target ids
// for the check of required columns on OK. An entry whose code cannot be split is skipped.
QStringList TFrmImportData::matchedIds(bool source) const
{
    QStringList ids;
    for (int i = 0; i < lbConnField->count(); ++i) {
        TThisItemData t, s;
        if (SplitPairCode(lbConnField->item(i)->data(Qt::UserRole).toString(), t, s))
            ids << (source ? s.Id : t.Id);
    }
    return ids;
}

void TFrmImportData::FormShow()
{
    {
        // Filling an empty combo box selects its first entry; without the block cbYearChange would
        // run before the stored setting is known.
        const QSignalBlocker block(cbYear);
        setChosenType(FSession.StoredBudgetType());
        cbYear->clear();
        try {
            cbYear->addItems(ImportSourceYears(FSession.SystemDb, FSession.Year));
        } catch (const AppError &e) {
            ShowSqlFailure(e);
        }
        // Leaving no year selected makes the later setCurrentIndex(0) a real change, so it fires
        // cbYearChange and loads the reports.
        cbYear->setCurrentIndex(-1);
    }
    reloadThisReport();
    if (cbYear->count() > 0) {
        QList<TImportSetRow> stored;
        try {
            stored = ReadImportSet(FSession.SystemDb, target());
        } catch (const AppError &e) {
            ShowSqlFailure(e);
        }
        if (!stored.isEmpty()) {
            const TImportSetRow &first = stored.constFirst();
            {
                const QSignalBlocker block(cbYear);
                // A stored year that is no longer offered gives index -1. chosenYear is then 0,
                // rgBTypeClick returns at once, and the loop below finds no reports.
                cbYear->setCurrentIndex(
                    cbYear->findText(QString::number(first.SourceYear) + QStringLiteral("年")));
            }
            setChosenType(first.SourceDataType);
            // Called directly because the year was set with signals blocked and checking a radio
            // button in code emits no idClicked. Year and type must both be in place first, since
            // it reads them from the controls.
            rgBTypeClick();
            for (int i = 0; i < cbRptName->count(); ++i)
                if (cbRptName->itemData(i, Qt::UserRole + 1)
                        .toString()
                        .compare(first.SourceRepTab, Qt::CaseInsensitive) == 0) {
                    // Setting the index it already has would emit no signal, so the handler is
                    // called by hand in that case.
                    if (cbRptName->currentIndex() == i)
                        cbRptNameChange();
                    else
                        cbRptName->setCurrentIndex(i);
                    // cbRptNameChange has already applied the stored pairs for this source. Rows
                    // paired there are skipped here, as their columns have left the lists.
                    matchStored(stored);
                    break;
                }
        } else {
            cbYear->setCurrentIndex(0);
        }
    }
    UpdateButtons();
}

void TFrmImportData::cbYearChange()
{
    // Without a year there is no source, so everything that depends on one is emptied.
    if (cbYear->currentIndex() < 0) {
        cbRptName->clear();
        lbOtherRpt->clear();
        lbConnField->clear();
        UpdateButtons();
        return;
    }
    rgBTypeClick();
}

void TFrmImportData::rgBTypeClick()
{
    const int year = chosenYear();
    if (year == 0)
        return;
    const int type = chosenType();
    // A source that may not be offered drops the report, its columns and the pairs; this report's
    // list is then read again so that its paired columns come back.
    if (!OffersSourceReports(year, type, target())) {
        {
            const QSignalBlocker block(cbRptName);
            cbRptName->clear();
        }
        FSourceReportId.clear();
        FSourceTable.clear();
        lbOtherRpt->clear();
        lbConnField->clear();
        reloadThisReport();
        UpdateButtons();
        return;
    }
    QList<TRptData> reports;
    try {
        // When the source cannot be opened, or reading it throws, reports stays empty and the code
        // below ends with no report selected. On success FSource stays open, because
        // reloadOtherReport reads columns from it.
        if (OpenImportSource(FSession.SystemDb, FSource, year, type))
            reports = ReadSourceReports(FSource, year, type, FMoneyUnit);
        else
            FSource.Close();
    } catch (const AppError &e) {
        ShowSqlFailure(e);
    }
    {
        // Blocked so that cbRptNameChange runs exactly once, by the call below, with the list
        // complete and also when the index ends up unchanged.
        const QSignalBlocker block(cbRptName);
        cbRptName->clear();
        for (const TRptData &r : reports) {
            cbRptName->addItem(r.Text, r.Id);
            // The entry's default data is the report id; its table name sits one role higher,
            // where cbRptNameChange and FormShow look for it.
            cbRptName->setItemData(cbRptName->count() - 1, r.TableName, Qt::UserRole + 1);
        }
        cbRptName->setCurrentIndex(reports.isEmpty() ? -1 : 0);
    }
    lbOtherRpt->clear();
    cbRptNameChange();
    UpdateButtons();
}

void TFrmImportData::cbRptNameChange()
{
    const int index = cbRptName->currentIndex();
    if (index >= 0) {
        FSourceReportId = cbRptName->itemData(index).toString();
        FSourceTable = cbRptName->itemData(index, Qt::UserRole + 1).toString();
        // Pairing is what takes columns out of this list, so without pairs it is still complete
        // and needs no new read.
        if (lbConnField->count() > 0)
            reloadThisReport();
        // The old pairs must go before reloadOtherReport, which would otherwise hide the new
        // report's columns by the old pairs' ids. The stored matches come last because they are
        // looked up in the filled lists.
        lbConnField->clear();
        reloadOtherReport();
        LoadStoredMatches();
        lbThisRpt->setCurrentRow(-1);
        lbOtherRpt->setCurrentRow(-1);
    } else {
        FSourceReportId.clear();
        FSourceTable.clear();
        lbOtherRpt->clear();
        lbConnField->clear();
        reloadThisReport();
    }
    UpdateButtons();
}

void TFrmImportData::LoadStoredMatches()
{
    if (chosenYear() == 0 || FSourceTable.isEmpty())
        return;
    try {
        // Reads the rows stored for exactly this source year, type and table, unlike FormShow,
        // which asks by target alone to learn which source was stored.
        matchStored(ReadImportSet(FSession.SystemDb, target(), chosenYear(), chosenType(), FSourceTable));
    } catch (const AppError &e) {
        ShowSqlFailure(e);
    }
}

void TFrmImportData::matchStored(const QList<TImportSetRow> &rows)
{
    for (const TImportSetRow &row : rows) {
        // Both items are looked up afresh for each row, since match rebuilds lbOtherRpt and
        // destroys its earlier items. A row with a column missing on either side is passed over.
        QListWidgetItem *t = FindByFName(lbThisRpt, row.AimColName);
        QListWidgetItem *s = FindByFName(lbOtherRpt, row.SourceColName);
        if (t && s)
            match(t, s);
    }
}

void TFrmImportData::lbThisRptClick()
{
    QListWidgetItem *item = lbThisRpt->currentItem();
    // Narrows the source list to the field type of the clicked column. The reload also drops any
    // selection in the source list, so the target is chosen first and the source after it.
    if (!FSourceReportId.isEmpty() && item)
        reloadOtherReport(ItemColumn(item).FieldType);
    UpdateButtons();
}

void TFrmImportData::match(QListWidgetItem *target, QListWidgetItem *source)
{
    // Copies are taken here because both items are deleted below; neither pointer may be used
    // after this method returns.
    const TThisItemData t = ItemColumn(target), s = ItemColumn(source);
    auto *pair = new QListWidgetItem(target->text() + kPairText + source->text());
    pair->setData(Qt::UserRole, PairCode(t, s));
    // The pair has to be in lbConnField before reloadOtherReport, which takes the ids to hide from
    // there. That reload also lifts a narrowing by field type.
    lbConnField->addItem(pair);
    // takeItem hands ownership back to the caller, so the item must be deleted explicitly.
    delete lbThisRpt->takeItem(lbThisRpt->row(target));
    delete lbOtherRpt->takeItem(lbOtherRpt->row(source));
    reloadOtherReport();
}

void TFrmImportData::SBtnRightClick()
{
    QListWidgetItem *t = lbThisRpt->currentRow() >= 0 ? lbThisRpt->currentItem() : nullptr;
    QListWidgetItem *s = lbOtherRpt->currentRow() >= 0 ? lbOtherRpt->currentItem() : nullptr;
    if (!t || !s) {
        ShowInfo(QStringLiteral("请选择要匹配的字段！"));
        return;
    }
    match(t, s);
    lbThisRpt->setCurrentRow(-1);
    lbOtherRpt->setCurrentRow(-1);
    UpdateButtons();
}

void TFrmImportData::RestoreMatch(int index)
{
    QListWidgetItem *pair = lbConnField->item(index);
    TThisItemData t, s;
    if (!pair || !SplitPairCode(pair->data(Qt::UserRole).toString(), t, s))
        return;
    const QString text = pair->text();
    // For "姓名<=>职工姓名" at is 2 and the separator is 3 long, so the captions are the first 2
    // characters and everything from position 5. They are needed because ColumnItem displays
    // Caption.
    const int at = text.indexOf(kPairText);
    t.Caption = text.left(at);
    s.Caption = text.mid(at + kPairText.size());
    InsertByColNum(lbThisRpt, t);
    InsertByColNum(lbOtherRpt, s);
    // Removed last, and only after both columns are back in their lists; an entry that could not
    // be split stays where it is.
    delete lbConnField->takeItem(index);
}

void TFrmImportData::SBtnLeftClick()
{
    if (lbConnField->currentRow() < 0) {
        ShowInfo(QStringLiteral("请选择要取消的已匹配字段！"));
        return;
    }
    RestoreMatch(lbConnField->currentRow());
    UpdateButtons();
}

void TFrmImportData::SBtnAllLeftClick()
{
    // Cleared first, so that no source column is excluded when the lists are read again.
    lbConnField->clear();
    reloadThisReport();
    reloadOtherReport();
    UpdateButtons();
}

void TFrmImportData::SBtnUpClick()
{
    // Nothing happens on the first row or with no row selected, when currentRow is -1.
    if (lbConnField->currentRow() > 0)
        lbConnField->setCurrentRow(lbConnField->currentRow() - 1);
    UpdateButtons();
}

void TFrmImportData::SBtnDownClick()
{
    // With no selection currentRow is -1, so the first press selects row 0; on the last row
    // nothing moves.
    if (lbConnField->currentRow() + 1 < lbConnField->count())
        lbConnField->setCurrentRow(lbConnField->currentRow() + 1);
    UpdateButtons();
}

void TFrmImportData::lbConnFieldClick()
{
    UpdateButtons();
}

void TFrmImportData::UpdateButtons()
{
    const bool years = cbYear->count() > 0;
    rgBType->setEnabled(years);
    cbRptName->setEnabled(years);
    const int pairs = lbConnField->count();
    const int current = lbConnField->currentRow();
    // Pairing needs a free column on each side. Unpairing depends on the pairs alone, so it
    // remains possible once either list has run empty.
    if (lbThisRpt->count() > 0 && lbOtherRpt->count() > 0) {
        SBtnRight->setEnabled(true);
        SBtnLeft->setEnabled(pairs > 0);
        SBtnAllLeft->setEnabled(pairs > 0);
        // With 3 pairs, row 0 disables only the up button and row 2 only the down button; with no
        // row selected both stay enabled.
        SBtnUp->setEnabled(pairs > 1 && current != 0);
        SBtnDown->setEnabled(pairs > 1 && current != pairs - 1);
    } else {
        SBtnRight->setEnabled(false);
        SBtnUp->setEnabled(false);
        SBtnDown->setEnabled(false);
        SBtnLeft->setEnabled(pairs > 0);
        SBtnAllLeft->setEnabled(pairs > 0);
    }
}

void TFrmImportData::bBtnOkClick()
{
    try {
        // Confirming without pairs means removing the stored setting. If none is stored there is
        // nothing to do and the dialog stays open; otherwise the user must agree before it is
        // deleted.
        if (lbConnField->count() == 0) {
            if (ReadImportSet(FSession.SystemDb, target()).isEmpty()) {
                ShowInfo(QStringLiteral("无匹配的导入字段！"));
                return;
            }
            if (!AskYesNo(QStringLiteral("是否删除已匹配的导入设置？"), QStringLiteral("提示")))
                return;
            DeleteImportSet(FSession.SystemDb, target());
            accept();
            return;
        }
        // A returned value is the message to show, and nothing is saved; an empty optional lets
        // the save go ahead.
        if (const std::optional<QString> missing =
                MissingRequiredMatch(FSession.YearDb(), FReportId, target(), matchedIds(false))) {
            ShowInfo(*missing);
            return;
        }
        // The setting is stored by column name, the same names matchStored later uses to find the
        // columns again.
        QList<QPair<QString, QString>> pairs;
        for (int i = 0; i < lbConnField->count(); ++i) {
            TThisItemData t, s;
            if (SplitPairCode(lbConnField->item(i)->data(Qt::UserRole).toString(), t, s))
                pairs.append({t.FName, s.FName});
        }
        SaveImportSet(FSession.SystemDb, target(), chosenYear(), chosenType(), FSourceTable, pairs);
    } catch (const AppError &e) {
        // Nothing was stored; the choices stay on screen to try again.
        ShowError(QStringLiteral("导入设置失败！"), e.message());
        return;
    }
    ShowInfo(QStringLiteral("导入设置成功！"));
    accept();
}

void TFrmImportData::bbtnCancelClick()
{
    reject();
}

bool ShowImportData(const TSession &session, int storedBudgetType, int moneyUnit, const QString &reportId,
                    const QString &tableName, QWidget *parent)
{
    // The dialog gets a session switched to the report's own budget type, because target() and the
    // year's database are taken from that session.
    TFrmImportData dialog(session.WithBudgetType(BudgetTypeFromStored(storedBudgetType)),
                          parent ? parent : QApplication::activeWindow());
    dialog.FMoneyUnit = moneyUnit;
    dialog.FReportId = reportId;
    dialog.FTableName = tableName;
    return dialog.exec() == QDialog::Accepted;
}

// ---- the data-entry window's 导入设置 ---------------------------------------

void TfrmBuildReport::tbInImportConfigClick()
{
    // The setting cannot be edited in sum mode 1, nor without a selected report.
    if (FSheet.FSumMode == 1)
        return;
    const TNodeData *node = SelectedReport();
    if (!node)
        return;
    if (ShowImportData(FSession, FSheet.StoredType(), node->Value(kRepNodeMoneyUnit).toInt(),
                       node->Value(kRepNodeId), node->Value(kRepNodeTableName), this)) {
        // The year's database is opened afresh, as after any change of the
        // shared tables it links.
        TDatabase &db = *FSheet.FDb;
        // The name is copied before reconnecting, because ConnectDatabase works on the very object
        // that supplied it.
        const QString file = db.FileName();
        FSession.Databases->ConnectDatabase(file, QString(), db);
    }
}
