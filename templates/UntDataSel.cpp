/*
 * Edits one tag string, the item list a design cell or column carries, through a modal dialog that
 * shows a single page out of five: head or tail text, column, enumeration, column formula or cell.
 * The pages load their widgets from a private copy of the string, and their signal handlers write
 * each user change back into that copy through SetItem. While the pages are being built a loading
 * flag blocks those writes, so opening the dialog leaves the copy as it was. OK runs the check of
 * the shown page alone and accepts if it passes. ShowDataSel is the entry point and gives the
 * caller the new string after acceptance; cancelling drops the copy.
 */
#include "templates/UntDataSel.h"

#include "core/FieldTypes.h"
#include "core/ReportKind.h"
#include "core/Vocabulary.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"
#include "templates/Designer.h"
#include "templates/Tags.h"
#include "templates/UntDataSelSub.h"
#include "templates/UntDesignerParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>

namespace
{
// The position plus one is the stored field type, and BuildField tests positions 1 (text) and 6
// (date) directly, so entries must not be reordered. The first four are what a fixed report
// offers, which is why the remaining three stand at the end.
const QStringList kTypeNames = {QStringLiteral("数字（整型）"),
                                QStringLiteral("字符"),
                                QStringLiteral("数字（单精度浮点数）"),
                                QStringLiteral("数字（双精度浮点数）"),
                                QStringLiteral("自动编号"),
                                QStringLiteral("是/否"),
                                QStringLiteral("日期")};
// Pairs a sample text with the code stored in the tag. The code, not the position, is saved and
// searched for on loading, so the order here affects the display alone.
const QList<QPair<QString, int>> kDateStyles = {
    {QStringLiteral("1997年3月4日"), 12}, {QStringLiteral("1997年3月"), 13},
    {QStringLiteral("1997-03-04"), 22},   {QStringLiteral("1997-03"), 24},
    {QStringLiteral("1997.03.04"), 27},   {QStringLiteral("1997.03"), 28}};
// The position itself is the stored edit kind, without an offset, and EditTypeChange and CheckCell
// branch on the numbers 0 to 5. The two computed kinds, 4 and 5, must stay last because BuildCell
// cuts the list to the first four for columns that are not numeric.
const QStringList kEditKinds = {QStringLiteral("不可编辑"),
                                QStringLiteral("可编辑"),
                                QStringLiteral("条件编辑（无审核公式）"),
                                QStringLiteral("条件编辑（含审核公式）"),
                                QStringLiteral("计算公式（无计算条件）"),
                                QStringLiteral("计算公式（含计算条件）")};
// Identifiers a new column may not take. CheckField compares them without regard to case, so
// "unitid" is refused as well as "UnitId".
const QStringList kReserved = {QStringLiteral("UnitId"), QStringLiteral("UnitCode"),
                               QStringLiteral("OutFlag"), QStringLiteral("RecieveFlag"),
                               QStringLiteral("Id")};

} // namespace

// Takes copies of the tag string and the column list, so the caller's string stays untouched until
// ShowDataSel fetches the result. The page number serves as index into the stack and as the
// selector for focus and for the check on OK.
TFrmDataSel::TFrmDataSel(const TSession &session, int repType, int page, const QString &colText,
                         const QString &rowText, const QString &attr, const FieldList &fields,
                         const QString &rangeText, TBudgetType budgetType, QWidget *parent)
    : QDialog(parent), FSession(session), FRepType(repType), FPage(page), FBudgetType(budgetType),
      FAttr(attr), FRange(rangeText), FFields(fields)
{
    setObjectName(QStringLiteral("FrmDataSel"));
    setWindowTitle(QStringLiteral("数据选择"));
    auto *outer = new QVBoxLayout(this);
    auto *where = new QLabel(QStringLiteral("列:%1 行:%2").arg(colText, rowText), this);
    where->setObjectName(QStringLiteral("LblWhere"));
    outer->addWidget(where);
    Notebook = new QStackedWidget(this);
    outer->addWidget(Notebook, 1);
    // Setting a checkbox or combo box from code can fire the same handlers as a user's change.
    // With this flag set SetItem does nothing, so handlers that run during construction cannot
    // alter the loaded tags.
    FLoading = true;
    // The build order fixes the stack indexes: head and tail 0, column 1, enumeration 2, column
    // formula 3, cell 4. FPage, FocusFirstField and OkClick rely on these numbers, so a new page
    // belongs at the end.
    BuildHeadTail();
    BuildField();
    BuildEnum();
    BuildCalcColumn();
    BuildCell();
    FLoading = false;
    Notebook->setCurrentIndex(page);
    // The dialog shows one page for good: sized to that page alone, not to
    // the largest of the five.
    for (int i = 0; i < Notebook->count(); ++i)
        if (i != page)
            Notebook->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Called once by hand because the formula was loaded before the connection below exists.
    // BuildCell must have run by now, since it creates the field.
    FitCellFormula();
    connect(EditCellFormula, &QLineEdit::textChanged, this, &TFrmDataSel::FitCellFormula);
    FocusFirstField();
    const TDialogButtons buttons = AddDialogButtons(
        this, outer, QStringLiteral("BtnOk"), QStringLiteral("确定"), QStringLiteral("BtnCancel"), false);
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    // OK goes through OkClick instead of straight to accept, so a failed check keeps the dialog
    // open with the user's input.
    connect(BtnOk, &QPushButton::clicked, this, &TFrmDataSel::OkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Parses the current tag string on each call, so a value written by SetItem a moment earlier is
// already seen here.
QString TFrmDataSel::Item(int index) const
{
    return TagItems(FAttr).Item(index);
}

// Replaces one item of the private tag string, unless the pages are still loading. Code that
// writes FAttr directly, such as CheckField, bypasses the loading flag.
void TFrmDataSel::SetItem(int index, const QString &value)
{
    if (!FLoading)
        FAttr = SetTagItem(FAttr, index, value);
}

// Builds page 0. Whether the text belongs to the head or the tail is shown but cannot be changed
// here, as its group is disabled. The widgets get their values before the signals are connected,
// so loading triggers none of the handlers below.
void TFrmDataSel::BuildHeadTail()
{
    auto *page = new QWidget(Notebook);
    page->setObjectName(QStringLiteral("HeadAndTail"));
    auto *layout = new QVBoxLayout(page);
    RbHead = new QRadioButton(QStringLiteral("表头"), page);
    RbHead->setObjectName(QStringLiteral("RbHead"));
    RbTail = new QRadioButton(QStringLiteral("表尾"), page);
    RbTail->setObjectName(QStringLiteral("RbTail"));
    auto *areaGroup = new QGroupBox(QStringLiteral("标题"), page);
    // Adding the buttons to this layout makes the group their parent. Radio buttons exclude one
    // another among siblings, so head/tail and fixed/variable work as two independent pairs.
    auto *areaRow = new QHBoxLayout(areaGroup);
    areaRow->addWidget(RbHead);
    areaRow->addWidget(RbTail);
    areaGroup->setEnabled(false);
    layout->addWidget(areaGroup);
    const bool head = Item(kHeadTailIsHead) == QLatin1String("True");
    (head ? RbHead : RbTail)->setChecked(true);
    auto *kindGroup = new QGroupBox(QStringLiteral("显示类型"), page);
    auto *kindRow = new QHBoxLayout(kindGroup);
    RbFixedText = new QRadioButton(QStringLiteral("固定字符"), kindGroup);
    RbFixedText->setObjectName(QStringLiteral("RbFixedText"));
    RbVarText = new QRadioButton(QStringLiteral("可变字符"), kindGroup);
    RbVarText->setObjectName(QStringLiteral("RbVarText"));
    kindRow->addWidget(RbFixedText);
    kindRow->addWidget(RbVarText);
    layout->addWidget(kindGroup);
    GrpSet = new QGroupBox(QStringLiteral("设置"), page);
    auto *setLayout = new QVBoxLayout(GrpSet);
    ChkShowTitle = new QCheckBox(QStringLiteral("显示标题字符"), GrpSet);
    ChkShowTitle->setObjectName(QStringLiteral("ChkShowTitle"));
    // The title option exists for head texts alone; CheckHeadTail therefore ignores it for a tail.
    ChkShowTitle->setVisible(head);
    CmbInfo = new QComboBox(GrpSet);
    CmbInfo->setObjectName(QStringLiteral("CmbInfo"));
    for (const TCaptionField &f : UnitInfoFields())
        CmbInfo->addItem(f.Caption, f.Field);
    setLayout->addWidget(ChkShowTitle);
    setLayout->addWidget(new QLabel(QStringLiteral("显示信息"), GrpSet));
    setLayout->addWidget(CmbInfo);
    layout->addWidget(GrpSet);
    const bool variable = Item(kHeadTailShowType) == QLatin1String("2");
    (variable ? RbVarText : RbFixedText)->setChecked(true);
    GrpSet->setVisible(variable);
    ChkShowTitle->setChecked(Item(kHeadTailIsTitle) == QLatin1String("True"));
    CmbInfo->setEnabled(!ChkShowTitle->isChecked());
    // Filling an empty combo box selects its first entry by itself. This line replaces that with
    // the stored field, or with no selection when the text is fixed or the stored field is not in
    // the list.
    CmbInfo->setCurrentIndex(variable ? CmbInfo->findData(Item(kHeadTailField)) : -1);
    // Returning to fixed text also drops the variable settings. Clearing the combo box runs its
    // handler, which empties the linked field and the marker text.
    connect(RbFixedText, &QRadioButton::clicked, this, [this] {
        SetItem(kHeadTailShowType, QStringLiteral("1"));
        ChkShowTitle->setChecked(false);
        // Written explicitly because the checkbox sends no toggled signal when it was already
        // unchecked.
        SetItem(kHeadTailIsTitle, QStringLiteral("False"));
        CmbInfo->setCurrentIndex(-1);
        GrpSet->setVisible(false);
    });
    connect(RbVarText, &QRadioButton::clicked, this, [this] {
        SetItem(kHeadTailShowType, QStringLiteral("2"));
        GrpSet->setVisible(true);
    });
    // Title and linked field exclude each other: ticking the title clears the combo box, whose
    // handler then empties the field and marker items, and locks it until the tick is removed.
    connect(ChkShowTitle, &QCheckBox::toggled, this, [this](bool on) {
        SetItem(kHeadTailIsTitle, on ? QStringLiteral("True") : QStringLiteral("False"));
        if (on)
            CmbInfo->setCurrentIndex(-1);
        CmbInfo->setEnabled(!on);
    });
    connect(CmbInfo, &QComboBox::currentIndexChanged, this, [this](int index) {
        SetItem(kHeadTailField, index < 0 ? QString() : CmbInfo->itemData(index).toString());
        // A linked cell's text is only a marker in the designer ("H"/"T");
        // data sheets show the unit's value there, never this text.
        SetItem(kHeadTailShowStr,
                index < 0 ? QString() : (RbHead->isChecked() ? QStringLiteral("H") : QStringLiteral("T")));
    });
    Notebook->addWidget(page);
}

// Builds page 1, the properties of a column. Text boxes use textEdited and combo boxes use
// activated, which fire for user input and not for changes made by code; where a handler changes
// such a widget itself, it must therefore write the tag as well.
void TFrmDataSel::BuildField()
{
    auto *page = new QWidget(Notebook);
    page->setObjectName(QStringLiteral("FieldData"));
    auto *form = new QFormLayout(page);
    EditFName = new QLineEdit(Item(kDesignFName), page);
    EditFName->setObjectName(QStringLiteral("EditFName"));
    EditFName->setMaxLength(20);
    EditFName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z]*")), EditFName));
    // A column that already has an identifier keeps it; the field is open only while the
    // identifier is still empty. CheckField later uses this read-only state to tell an existing
    // column from a new one.
    SetFieldReadOnly(EditFName, !Item(kDesignFName).isEmpty() && FPage == 1);
    EditCaption = new QLineEdit(Item(kDesignCaption), page);
    EditCaption->setObjectName(QStringLiteral("EditCaption"));
    EditCaption->setMaxLength(60);
    // Formula terms have the form (identifier:caption), and the remove button recognises an
    // operand by its parentheses, so a caption must not contain any.
    EditCaption->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^()|]*")), EditCaption));
    CmbType = new QComboBox(page);
    CmbType->setObjectName(QStringLiteral("CmbType"));
    CmbType->addItems(FRepType == kFixedReport ? kTypeNames.mid(0, 4) : kTypeNames);
    EditSize = new QLineEdit(Item(kDesignSizeNum), page);
    EditSize->setObjectName(QStringLiteral("EditSize"));
    EditSize->setValidator(new QIntValidator(0, 255, EditSize));
    CmbDateStyle = new QComboBox(page);
    CmbDateStyle->setObjectName(QStringLiteral("CmbDateStyle"));
    for (const auto &[text, code] : kDateStyles)
        CmbDateStyle->addItem(text, code);
    ChkIdCard = new QCheckBox(QStringLiteral("身份证号码"), page);
    ChkIdCard->setObjectName(QStringLiteral("ChkIdCard"));
    ChkEditable = new QCheckBox(QStringLiteral("可以编辑"), page);
    ChkEditable->setObjectName(QStringLiteral("ChkEditable"));
    ChkFixed = new QCheckBox(QStringLiteral("固定列"), page);
    ChkFixed->setObjectName(QStringLiteral("ChkFixed"));
    ChkIdCard->setVisible(FRepType == kListReport);
    ChkEditable->setVisible(FRepType == kListReport);
    ChkFixed->setVisible(FRepType == kFixedReport);
    form->addRow(QStringLiteral("标识"), EditFName);
    form->addRow(QStringLiteral("名称"), EditCaption);
    form->addRow(QStringLiteral("类型"), CmbType);
    form->addRow(QStringLiteral("长度"), EditSize);
    form->addRow(QStringLiteral("格式"), CmbDateStyle);
    form->addRow(ChkIdCard);
    form->addRow(ChkEditable);
    form->addRow(ChkFixed);
    const int type = TagItems(FAttr).IntItem(kDesignFieldType, 1);
    // The stored type counts from 1, the list from 0. Values outside the list are pulled to its
    // nearest end: type 2 selects index 1, and type 0 selects index 0.
    CmbType->setCurrentIndex(std::clamp(type - 1, 0, CmbType->count() - 1));
    EditSize->setEnabled(type == kFieldText);
    CmbDateStyle->setEnabled(type == kFieldDate);
    int dateIndex = -1;
    for (int i = 0; i < kDateStyles.size(); ++i)
        if (kDateStyles.at(i).second == TagItems(FAttr).IntItem(kDesignDateStyle))
            dateIndex = i;
    // Without a match the index stays -1 and the box shows no style, in place of the first entry
    // that filling the list had selected.
    CmbDateStyle->setCurrentIndex(dateIndex);
    ChkIdCard->setChecked(Item(kDesignIsCheckOnce) == QLatin1String("True"));
    // Only a stored "0" means not editable; an empty item shows as editable.
    ChkEditable->setChecked(Item(kDesignEditType) != QLatin1String("0"));
    ChkFixed->setChecked(Item(kDesignIsFiexedCol) == QLatin1String("True"));
    ChkFixed->setEnabled(Item(kDesignIsFiexedCol) == QLatin1String("True"));
    connect(EditFName, &QLineEdit::textEdited, this, [this](const QString &t) { SetItem(kDesignFName, t); });
    connect(EditCaption, &QLineEdit::textEdited, this,
            [this](const QString &t) { SetItem(kDesignCaption, t); });
    // Text that is not a number, such as an emptied box, leaves the last valid size in the tag.
    // CheckField settles the final value on OK and stores "0" for an empty box.
    connect(EditSize, &QLineEdit::textEdited, this, [this](const QString &t) {
        bool ok = false;
        t.toInt(&ok);
        if (ok)
            SetItem(kDesignSizeNum, t);
    });
    // Keeps the dependent settings in line with the type. Leaving date resets the style to "0";
    // choosing text sets length 20 and other types set length 0. The signal also fires when the
    // same entry is picked again, so picking text a second time resets a length of 50 to 20.
    connect(CmbType, &QComboBox::activated, this, [this](int index) {
        SetItem(kDesignFieldType, QString::number(index + 1));
        const bool date = index == 6;
        CmbDateStyle->setEnabled(date);
        if (!date) {
            CmbDateStyle->setCurrentIndex(-1);
            SetItem(kDesignDateStyle, QStringLiteral("0"));
        }
        if (index == 1) {
            EditSize->setEnabled(true);
            EditSize->setText(QStringLiteral("20"));
            // setText does not emit textEdited, so the handler of the size box will not store this
            // value.
            SetItem(kDesignSizeNum, QStringLiteral("20"));
            if (FRepType == kFixedReport)
                ChkFixed->setEnabled(true);
        } else {
            EditSize->setEnabled(false);
            EditSize->setText(QStringLiteral("0"));
            SetItem(kDesignSizeNum, QStringLiteral("0"));
            if (FRepType == kFixedReport) {
                // Only text columns can be the fixed column. Unticking the box runs its handler,
                // which stores "False" if it was ticked.
                ChkFixed->setChecked(false);
                ChkFixed->setEnabled(false);
            }
        }
    });
    connect(CmbDateStyle, &QComboBox::activated, this, [this](int index) {
        SetItem(kDesignDateStyle, index < 0 ? QStringLiteral("0") : CmbDateStyle->itemData(index).toString());
    });
    connect(ChkIdCard, &QCheckBox::toggled, this, [this](bool on) {
        SetItem(kDesignIsCheckOnce, on ? QStringLiteral("True") : QStringLiteral("False"));
    });
    connect(ChkEditable, &QCheckBox::toggled, this,
            [this](bool on) { SetItem(kDesignEditType, on ? QStringLiteral("1") : QStringLiteral("0")); });
    connect(ChkFixed, &QCheckBox::toggled, this, [this](bool on) {
        SetItem(kDesignIsFiexedCol, on ? QStringLiteral("True") : QStringLiteral("False"));
        // A fixed column cannot be edited. Unticking the editable box stores edit type "0" through
        // that box's own handler.
        if (on)
            ChkEditable->setChecked(false);
    });
    Notebook->addWidget(page);
}

// Builds page 2, which links the column to a field of an enumeration table. Identifier and caption
// are plain labels here because they are changed on page 1.
void TFrmDataSel::BuildEnum()
{
    auto *page = new QWidget(Notebook);
    page->setObjectName(QStringLiteral("EnumerateField"));
    auto *form = new QFormLayout(page);
    form->addRow(QStringLiteral("标识"), new QLabel(Item(kDesignFName), page));
    form->addRow(QStringLiteral("名称"), new QLabel(Item(kDesignCaption), page));
    ChkQuate = new QCheckBox(QStringLiteral("引用枚举字典"), page);
    ChkQuate->setObjectName(QStringLiteral("ChkQuate"));
    CmbQuateTable = new QComboBox(page);
    CmbQuateTable->setObjectName(QStringLiteral("CmbQuateTable"));
    for (const TCaptionField &t : EnumTables())
        CmbQuateTable->addItem(t.Caption, t.Field);
    CmbQuateField = new QComboBox(page);
    CmbQuateField->setObjectName(QStringLiteral("CmbQuateField"));
    form->addRow(ChkQuate);
    form->addRow(QStringLiteral("枚举系统数据表"), CmbQuateTable);
    form->addRow(QStringLiteral("枚举字段"), CmbQuateField);
    // Refills the field list for one table. Captions and names are parallel lists split at "|", so
    // "A|B" with "x|y" gives A stored as x and B stored as y; surplus entries on either side are
    // ignored. The table index is used for EnumFields too, so both lists must have the same order.
    auto fillFields = [this](int tableIndex) {
        CmbQuateField->clear();
        if (tableIndex < 0 || tableIndex >= int(EnumFields().size()))
            return;
        const QStringList captions = EnumFields().at(tableIndex).Caption.split(u'|');
        const QStringList names = EnumFields().at(tableIndex).Field.split(u'|');
        for (int i = 0; i < captions.size() && i < names.size(); ++i)
            CmbQuateField->addItem(captions.at(i), names.at(i));
        // Undoes the automatic selection of the first entry, so that a field counts as chosen only
        // when the user or the loaded tag chose it.
        CmbQuateField->setCurrentIndex(-1);
    };
    const bool on = Item(kDesignIsQuate) == QLatin1String("True");
    ChkQuate->setChecked(on);
    CmbQuateTable->setEnabled(on);
    CmbQuateField->setEnabled(on);
    CmbQuateTable->setCurrentIndex(on ? CmbQuateTable->findData(Item(kDesignQuateTable)) : -1);
    // The table must be selected before this call and the stored field after it, because filling
    // the list clears any selection in it.
    fillFields(CmbQuateTable->currentIndex());
    if (on)
        CmbQuateField->setCurrentIndex(CmbQuateField->findData(Item(kDesignQuateField)));
    connect(ChkQuate, &QCheckBox::toggled, this, [this](bool checked) {
        SetItem(kDesignIsQuate, checked ? QStringLiteral("True") : QStringLiteral("False"));
        // Removing the link empties both items, so no table or field name stays behind in the tag
        // of a column that is not linked.
        if (!checked) {
            SetItem(kDesignQuateTable, QString());
            SetItem(kDesignQuateField, QString());
            CmbQuateTable->setCurrentIndex(-1);
            CmbQuateField->setCurrentIndex(-1);
        }
        CmbQuateTable->setEnabled(checked);
        CmbQuateField->setEnabled(checked);
    });
    connect(CmbQuateTable, &QComboBox::activated, this, [this, fillFields](int index) {
        SetItem(kDesignQuateTable, CmbQuateTable->itemData(index).toString());
        // A field belongs to one table, so choosing a table discards the stored field. OkClick
        // then refuses to close until a new one is picked.
        SetItem(kDesignQuateField, QString());
        fillFields(index);
    });
    connect(CmbQuateField, &QComboBox::activated, this, [this](int index) {
        // Unticking the link resets the table but leaves the old entries in the field list. After
        // ticking it again a user could pick one of them with no table selected, which is refused
        // here.
        if (CmbQuateTable->currentIndex() < 0) {
            ShowInfo(QStringLiteral("请选择枚举系统数据表，再选择枚举字段！"));
            CmbQuateField->setCurrentIndex(-1);
            return;
        }
        SetItem(kDesignQuateField, CmbQuateField->itemData(index).toString());
    });
    Notebook->addWidget(page);
}

// Lists the columns that may still be added to the formula: not the column itself, of a type that
// Fits accepts, and not yet used. The formula is read from the tag, not from the text box, so
// setFormula must have stored it before this is called.
void TFrmDataSel::FillOperands()
{
    LstOperands->clear();
    const int type = TagItems(FAttr).IntItem(kDesignFieldType);
    const QString formula = Item(kDesignColumnFormula);
    for (const FieldListItem &f : FFields) {
        if (!f.Data || f.Data->FName == Item(kDesignFName) || !Fits(type, f.Data->FieldType))
            continue;
        // This exact text goes into the formula, for example (Amount:Total) for identifier Amount
        // and caption Total. The opening parenthesis and the colon delimit the identifier, so a
        // search for A does not hit Amount.
        const QString term = u'(' + f.Data->FName + u':' + f.Data->Caption + u')';
        if (formula.contains(term))
            continue;
        auto *item = new QListWidgetItem(f.Text, LstOperands);
        item->setData(Qt::UserRole, term);
    }
}

// Builds page 3, where a column formula is put together from operands and the signs + and -. The
// text box is read-only, so the text changes through the buttons, the operand list and the
// checkbox, which all pass through setFormula.
void TFrmDataSel::BuildCalcColumn()
{
    auto *page = new QWidget(Notebook);
    page->setObjectName(QStringLiteral("CanculateCol"));
    auto *layout = new QVBoxLayout(page);
    ChkCanculate = new QCheckBox(QStringLiteral("计算公式"), page);
    ChkCanculate->setObjectName(QStringLiteral("ChkCanculate"));
    MFormula = new QPlainTextEdit(Item(kDesignColumnFormula), page);
    MFormula->setObjectName(QStringLiteral("MFormula"));
    MFormula->setReadOnly(true);
    LstOperands = new QListWidget(page);
    LstOperands->setObjectName(QStringLiteral("LstOperands"));
    auto *group = new QGroupBox(page);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(MFormula);
    groupLayout->addWidget(new QLabel(QStringLiteral("可选列"), group));
    groupLayout->addWidget(LstOperands);
    auto *row = new QHBoxLayout;
    BtnAdd = DesignerButton(group, QStringLiteral("BtnAdd"), QStringLiteral("添加"));
    BtnPlus = DesignerButton(group, QStringLiteral("BtnPlus"), QStringLiteral("+"));
    BtnMinus = DesignerButton(group, QStringLiteral("BtnMinus"), QStringLiteral("-"));
    BtnRemove = DesignerButton(group, QStringLiteral("BtnRemove"), QStringLiteral("移除"));
    BtnClear = DesignerButton(group, QStringLiteral("BtnClear"), QStringLiteral("清空"));
    BtnCheck = DesignerButton(group, QStringLiteral("BtnCheck"), QStringLiteral("校验"));
    for (QPushButton *b : {BtnAdd, BtnPlus, BtnMinus, BtnRemove, BtnClear, BtnCheck})
        row->addWidget(b);
    groupLayout->addLayout(row);
    layout->addWidget(ChkCanculate);
    layout->addWidget(group);
    const bool on = Item(kDesignIsCanculate) == QLatin1String("True");
    ChkCanculate->setChecked(on);
    group->setEnabled(on);
    FillOperands();
    // Keeps the box and the tag equal. Changing the box alone would let FillOperands work on an
    // outdated formula.
    auto setFormula = [this](const QString &text) {
        MFormula->setPlainText(text);
        SetItem(kDesignColumnFormula, text);
    };
    auto endsWithOperator = [this] {
        const QString f = MFormula->toPlainText();
        return f.endsWith(u'+') || f.endsWith(u'-');
    };
    // An operand may follow nothing or a sign. After "(A:x)" it is refused, after "(A:x)+" it is
    // accepted. Deleting the item takes it out of the list, so a column enters the formula at most
    // once.
    auto add = [=, this] {
        QListWidgetItem *item = LstOperands->currentItem();
        const QString f = MFormula->toPlainText();
        if (!item || !(f.isEmpty() || endsWithOperator())) {
            ShowInfo(QStringLiteral("请选择特定列，并且保证当前公式后面可以添加该列"));
            return;
        }
        setFormula(f + item->data(Qt::UserRole).toString());
        delete item;
    };
    connect(BtnAdd, &QPushButton::clicked, this, add);
    connect(LstOperands, &QListWidget::itemDoubleClicked, this, add);
    connect(BtnPlus, &QPushButton::clicked, this, [=, this] {
        // Prevents two signs in a row. An empty formula passes, so a leading sign can be entered;
        // ColumnFormulaSyntaxOk decides about the whole when the user checks it or presses OK.
        if (endsWithOperator()) {
            ShowInfo(QStringLiteral("请确定公式末尾可以增加加号，再进行当前操作！"));
            return;
        }
        setFormula(MFormula->toPlainText() + u'+');
    });
    connect(BtnMinus, &QPushButton::clicked, this, [=, this] {
        if (endsWithOperator()) {
            ShowInfo(QStringLiteral("请确定公式末尾可以增加减号，再进行当前操作！"));
            return;
        }
        setFormula(MFormula->toPlainText() + u'-');
    });
    connect(BtnRemove, &QPushButton::clicked, this, [=, this] {
        QTextCursor cursor = MFormula->textCursor();
        const QString selected = cursor.selectedText().trimmed();
        const bool op = selected == QLatin1String("+") || selected == QLatin1String("-");
        // The selection must be exactly one operand or one sign, so that no half term is left.
        // "(A:x)" qualifies; "(A:x)+(B:y)" does not, because it contains a sign and a second
        // parenthesis.
        const bool operand = selected.startsWith(u'(') && selected.endsWith(u')') &&
                             selected.contains(u':') && !selected.contains(u'+') &&
                             !selected.contains(u'-') && selected.count(u'(') == 1;
        if (!op && !operand) {
            ShowInfo(QStringLiteral("请选择特定列项进行操作！"));
            return;
        }
        // Read-only blocks the user's typing but not this cursor, which edits the box's own
        // document. The remaining text is then stored and the list refilled, which offers the
        // removed column again. Taking "(B:y)" out of "(A:x)+(B:y)" leaves "(A:x)+", which the
        // user must still complete.
        cursor.removeSelectedText();
        setFormula(MFormula->toPlainText());
        FillOperands();
    });
    connect(BtnClear, &QPushButton::clicked, this, [=, this] {
        setFormula(QString());
        FillOperands();
    });
    connect(BtnCheck, &QPushButton::clicked, this, [this] {
        if (!ColumnFormulaSyntaxOk(MFormula->toPlainText()))
            ShowInfo(QStringLiteral("当前公式不合法，请重新输入！"));
        else
            ShowInfo(QStringLiteral("公式合法!"));
    });
    connect(ChkCanculate, &QCheckBox::toggled, this, [=, this](bool checked) {
        SetItem(kDesignIsCanculate, checked ? QStringLiteral("True") : QStringLiteral("False"));
        group->setEnabled(checked);
        // A column that is not computed keeps no formula, and its former operands return to the
        // list.
        if (!checked) {
            setFormula(QString());
            FillOperands();
        }
    });
    Notebook->addWidget(page);
}

// Builds page 4, the edit kind of a single cell with its display text, condition and formula.
// Condition and formula are read-only here and are set through the dialog that ShowDataSelSub
// opens.
void TFrmDataSel::BuildCell()
{
    auto *page = new QWidget(Notebook);
    page->setObjectName(QStringLiteral("CanculateForm"));
    auto *form = new QFormLayout(page);
    CmbEditType = new QComboBox(page);
    CmbEditType->setObjectName(QStringLiteral("CmbEditType"));
    const int type = TagItems(FAttr).IntItem(kDesignFieldType);
    // Computed kinds need a numeric column; for other types the list ends after the conditional
    // kinds.
    CmbEditType->addItems(type == kFieldInteger || type == kFieldSingle || type == kFieldDouble
                              ? kEditKinds
                              : kEditKinds.mid(0, 4));
    EditShowStr = new QLineEdit(Item(kDesignCellShowStr), page);
    EditShowStr->setObjectName(QStringLiteral("EditShowStr"));
    EditCondition = new QLineEdit(Item(kDesignCellCondition), page);
    EditCondition->setObjectName(QStringLiteral("EditCondition"));
    SetFieldReadOnly(EditCondition);
    BtnSetCondition = DesignerButton(page, QStringLiteral("BtnSetCondition"), QStringLiteral("设置条件"));
    GrpCalc = new QGroupBox(QStringLiteral("计算设置"), page);
    GrpCalc->setObjectName(QStringLiteral("GrpCalc"));
    auto *calc = new QFormLayout(GrpCalc);
    CmbFormulaKind = new QComboBox(GrpCalc);
    CmbFormulaKind->setObjectName(QStringLiteral("CmbFormulaKind"));
    CmbFormulaKind->addItems({QStringLiteral("当前表格公式"), QStringLiteral("跨表列公式")});
    EditCellFormula = new QLineEdit(Item(kDesignCellFormula).trimmed(), GrpCalc);
    EditCellFormula->setObjectName(QStringLiteral("EditCellFormula"));
    SetFieldReadOnly(EditCellFormula);
    BtnSetFormula = DesignerButton(GrpCalc, QStringLiteral("BtnSetFormula"), QStringLiteral("设置公式"));
    ChkCalcCell = new QCheckBox(QStringLiteral("计算表格"), GrpCalc);
    ChkCalcCell->setObjectName(QStringLiteral("ChkCalcCell"));
    // Never shown to the user: the box merely holds whether the cell is computed. EditTypeChange
    // sets it from the edit kind, and the formula button reads it.
    ChkCalcCell->setVisible(false);
    calc->addRow(QStringLiteral("公式类型"), CmbFormulaKind);
    // The formula gets the group's whole width, the button beside it.
    auto *formulaRow = new QHBoxLayout;
    formulaRow->addWidget(EditCellFormula, 1);
    formulaRow->addWidget(BtnSetFormula);
    calc->addRow(formulaRow);
    calc->addRow(ChkCalcCell);
    form->addRow(QStringLiteral("编辑属性"), CmbEditType);
    form->addRow(QStringLiteral("显示字符"), EditShowStr);
    form->addRow(QStringLiteral("编辑条件"), EditCondition);
    form->addRow(BtnSetCondition);
    form->addRow(GrpCalc);
    CmbEditType->setCurrentIndex(
        std::clamp(TagItems(FAttr).IntItem(kDesignCellEditType, 1), 0, CmbEditType->count() - 1));
    ChkCalcCell->setChecked(Item(kDesignCellIsCanculate) == QLatin1String("True"));
    const int kind = TagItems(FAttr).IntItem(kDesignCellCanculateType);
    // The stored kind counts from 1, with 1 for the current table and 2 for a cross-table column
    // formula. Any other value, such as 0, leaves the box without a selection.
    CmbFormulaKind->setCurrentIndex(kind >= 1 && kind <= 2 ? kind - 1 : -1);
    // Brings the enabled state and titles in line with the loaded edit kind. The flag keeps
    // EditTypeChange from writing the tags, and its earlier value is restored because the
    // constructor is still loading at this point.
    if (FPage == 4) {
        const bool was = FLoading;
        FLoading = true;
        EditTypeChange();
        FLoading = was;
    }
    connect(CmbEditType, &QComboBox::activated, this, [this] {
        SetItem(kDesignCellEditType, QString::number(CmbEditType->currentIndex()));
        EditTypeChange();
    });
    connect(EditShowStr, &QLineEdit::textEdited, this,
            [this](const QString &t) { SetItem(kDesignCellShowStr, t); });
    // The two kinds of formula are entered differently, so choosing a kind discards the formula.
    // This happens even when the same kind is chosen again.
    connect(CmbFormulaKind, &QComboBox::activated, this, [this](int index) {
        SetItem(kDesignCellCanculateType, QString::number(index + 1));
        EditCellFormula->clear();
        SetItem(kDesignCellFormula, QString());
    });
    connect(BtnSetCondition, &QPushButton::clicked, this, [this] {
        // The sub-dialog works on a copy, so cancelling it leaves the tag string as it was. Mode 0
        // sets the condition, mode 1 below the formula.
        QString attr = FAttr;
        if (ShowDataSelSub(FSession, 0, attr, FFields, QString(), this) == 1) {
            FAttr = attr;
            EditCondition->setText(Item(kDesignCellCondition));
        }
    });
    connect(BtnSetFormula, &QPushButton::clicked, this, [this] {
        // A formula makes sense for computed cells and for kind 3, whose audit formula does not
        // make the cell computed.
        if (!ChkCalcCell->isChecked() && CmbEditType->currentIndex() != 3)
            return;
        if (CmbFormulaKind->currentIndex() < 0)
            return;
        // Puts the kind into the copy first, so that the sub-dialog receives it together with the
        // rest and a cancelled one leaves no trace of it.
        QString attr =
            SetTagItem(FAttr, kDesignCellCanculateType, QString::number(CmbFormulaKind->currentIndex() + 1));
        // The last argument depends on the kind: the range text for a formula on the current
        // table, the stored budget type as a number for a cross-table one.
        const QString range =
            CmbFormulaKind->currentIndex() == 0 ? FRange : QString::number(StoredBudgetType(FBudgetType));
        if (ShowDataSelSub(FSession, 1, attr, FFields, range, this) == 1) {
            FAttr = attr;
            EditCellFormula->setText(Item(kDesignCellFormula));
        }
    });
    Notebook->addWidget(page);
}

// Runs on every text change of the formula field, including those made by code. The wanted width
// is limited to three quarters of the screen and then raised to at least 240; on a screen 1920
// wide the upper limit is 1440.
void TFrmDataSel::FitCellFormula()
{
    // A formula reads as a whole or not at all: the field widens to the
    // formula, up to most of the screen.
    const QMargins margins = EditCellFormula->textMargins() + EditCellFormula->contentsMargins();
    int width = EditCellFormula->fontMetrics().horizontalAdvance(EditCellFormula->text()) + margins.left() +
                margins.right() + 2 * EditCellFormula->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    if (const QScreen *screen = this->screen())
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
    EditCellFormula->setMinimumWidth(std::max(width, 240));
    // Before the dialog is shown the minimum width is enough, as the first layout takes it into
    // account. Once visible, the window has to be resized to follow.
    if (isVisible())
        adjustSize();
}

// Puts the cursor into the first widget the user can work with on the shown page. For an existing
// column that is the caption, since its identifier is locked.
void TFrmDataSel::FocusFirstField()
{
    switch (FPage) {
    case 0:
        (RbVarText->isChecked() ? RbVarText : RbFixedText)->setFocus();
        break;
    case 1:
        (EditFName->isReadOnly() ? static_cast<QWidget *>(EditCaption) : EditFName)->setFocus();
        break;
    case 2:
        ChkQuate->setFocus();
        break;
    case 3:
        ChkCanculate->setFocus();
        break;
    default:
        CmbEditType->setFocus();
        break;
    }
}

// Derives the rest of the cell page from the edit kind and stores the result. Kind 4, for example,
// disables and empties display text and condition, enables the formula group and marks the cell as
// computed. BuildCell calls it with the loading flag set, where it adjusts the widgets without
// touching the tags.
void TFrmDataSel::EditTypeChange()
{
    const int type = CmbEditType->currentIndex();
    // Display text is kept for kinds 0, 2, 3 and 5, a condition for 2, 3 and 5, and a formula from
    // 3 upwards. What the chosen kind does not use is emptied in both widget and tag, so no
    // leftovers get saved.
    const bool showStr = type == 0 || type == 2 || type == 3 || type == 5;
    const bool condition = type == 2 || type == 3 || type == 5;
    const bool calc = type >= 3;
    EditShowStr->setEnabled(showStr);
    if (!showStr) {
        EditShowStr->clear();
        SetItem(kDesignCellShowStr, QString());
    }
    EditCondition->setEnabled(condition);
    BtnSetCondition->setEnabled(condition);
    if (!condition) {
        EditCondition->clear();
        SetItem(kDesignCellCondition, QString());
    }
    GrpCalc->setEnabled(calc);
    GrpCalc->setTitle(type == 3 ? QStringLiteral("审核公式") : QStringLiteral("计算设置"));
    CmbFormulaKind->setVisible(type != 3);
    if (!calc) {
        ChkCalcCell->setChecked(false);
        CmbFormulaKind->setCurrentIndex(-1);
        EditCellFormula->clear();
    } else if (type == 3) {
        // An audit formula refers to the current table, so the kind is preset and its selector
        // hidden. The cell itself is still entered by hand and does not count as computed.
        CmbFormulaKind->setCurrentIndex(0);
        ChkCalcCell->setChecked(false);
    } else {
        ChkCalcCell->setChecked(true);
    }
    SetItem(kDesignCellIsCanculate,
            ChkCalcCell->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
    // The index -1 of an empty selection becomes "0", the two formula kinds become "1" and "2",
    // matching the way BuildCell reads them.
    SetItem(kDesignCellCanculateType, QString::number(CmbFormulaKind->currentIndex() + 1));
    SetItem(kDesignCellFormula, EditCellFormula->text());
}

// Fixed text needs no further input. Variable text needs a linked field or, for a head alone, the
// title option instead.
bool TFrmDataSel::CheckHeadTail()
{
    if (!RbVarText->isChecked())
        return true;
    const bool head = RbHead->isChecked();
    const bool ok =
        head ? (ChkShowTitle->isChecked() || CmbInfo->currentIndex() >= 0) : CmbInfo->currentIndex() >= 0;
    if (!ok)
        ShowInfo(QStringLiteral("如果选择显示类型为可变字符，请选择显示标题字符，或者选择可变的显示信息！"));
    return ok;
}

// Checks the column page and completes the tag string. A failed check may already have changed
// FAttr, which does no harm because the caller receives it only after acceptance.
bool TFrmDataSel::CheckField()
{
    FAttr = SetTagItem(FAttr, kDesignFName, EditFName->text());
    FAttr = SetTagItem(FAttr, kDesignCaption, EditCaption->text());
    const QString name = Item(kDesignFName);
    if (name.isEmpty()) {
        ShowInfo(QStringLiteral("请输入标识！"));
        EditFName->setFocus();
        return false;
    }
    if (CmbType->currentIndex() == 1 && EditSize->text().toInt() <= 0) {
        ShowInfo(QStringLiteral("如果选择数据类型为字符，请输入字符长度！"));
        EditSize->setFocus();
        return false;
    }
    // Saving refuses two columns whose names differ only in letter case, as
    // the database does; refuse them here already.
    std::shared_ptr<TFieldData> same;
    // Finds the list entry with the same identifier. For an existing column this is its own entry,
    // for a new one a duplicate. Entries without column data are skipped.
    for (const FieldListItem &f : FFields)
        if (f.Data && SameIdentifier(f.Data->FName, name))
            same = f.Data;
    // Reserved names are reported like duplicates. Past this point a non-null same can only be the
    // edited column itself, in its state before this dialog, and the checks below compare against
    // that.
    if (!EditFName->isReadOnly() && (same || kReserved.contains(name.trimmed(), Qt::CaseInsensitive))) {
        ShowError(QStringLiteral("标识必须唯一，当前标识已经存在，请重新输入！"));
        EditFName->setFocus();
        return false;
    }
    const int type = CmbType->currentIndex() + 1;
    // Other settings depend on the type of such a column: formulas take operands by type, for
    // instance. The type may change once the column is neither an operand nor computed nor linked
    // to an enumeration.
    if (same && same->FieldType != type && (same->IsOperand || same->IsCanculate || same->IsQuate)) {
        ShowError(QStringLiteral(
            "当数据列被其他列设为计算公式中的一项、为计算公式列或者引用枚举字典列时，不可修改数据类型！"));
        CmbType->setFocus();
        return false;
    }
    // One report may hold one identity card column and one fixed column. The edited column's own
    // entry is skipped, otherwise its existing mark would block it.
    for (const FieldListItem &f : FFields) {
        if (!f.Data || SameIdentifier(f.Data->FName, name))
            continue;
        if (ChkIdCard->isChecked() && f.Data->IsCheckOnce) {
            ShowError(QStringLiteral("身份证号码只能在一张报表中存在一列，请取消身份证号码复选框！"));
            ChkIdCard->setFocus();
            return false;
        }
        if (ChkFixed->isChecked() && f.Data->IsFiexedCol) {
            ShowError(QStringLiteral("当前报表已经存在固定列，不可设置当前列为固定列，请取消固定列复选框！"));
            ChkFixed->setFocus();
            return false;
        }
    }
    // For a linked or computed column the edit type must stay as it was, so a change in either
    // direction is refused.
    if (same && same->EditType != TagItems(FAttr).IntItem(kDesignEditType) &&
        (same->IsQuate || same->IsCanculate)) {
        ShowError(QStringLiteral("当当前列为引用列或者计算列时，不可设置当前列可编辑，请取消可编辑复选框！"));
        ChkEditable->setFocus();
        return false;
    }
    FAttr = SetTagItem(FAttr, kDesignSizeNum,
                       EditSize->text().isEmpty() ? QStringLiteral("0") : EditSize->text());
    // Written from the combo box because the tag may hold no type yet: a new column whose type the
    // user never touched shows the first entry and is stored as "1".
    FAttr = SetTagItem(FAttr, kDesignFieldType, QString::number(type));
    return true;
}

// Checks that the cell has what its edit kind requires: a condition for 2, 3 and 5, a formula for
// 3, 4 and 5, and a selected formula kind for 4 and 5. Kinds 0 and 1 pass at once. A formula of
// mere blanks counts as missing.
bool TFrmDataSel::CheckCell()
{
    const int type = CmbEditType->currentIndex();
    const bool noCondition = Item(kDesignCellCondition).isEmpty();
    const bool noFormula = Item(kDesignCellFormula).trimmed().isEmpty();
    if ((type == 2 || type == 3) && noCondition) {
        ShowInfo(QStringLiteral("如果选择当前表格为条件编辑，请设置当前表格的编辑条件！"));
        return false;
    }
    if (type == 3 && noFormula) {
        ShowInfo(QStringLiteral("如果选择当前表格为条件编辑（含审核公式），请设置当前表格的审核公式！"));
        return false;
    }
    if ((type == 4 || type == 5) && (CmbFormulaKind->currentIndex() < 0 || noFormula)) {
        ShowInfo(QStringLiteral("如果选择当前表格为计算公式表格，请设置当前表格的计算公式！"));
        return false;
    }
    if (type == 5 && noCondition) {
        ShowInfo(QStringLiteral("如果选择当前表格为计算公式表格（含计算条件），请设置当前表格的计算条件！"));
        return false;
    }
    return true;
}

// Each failing branch returns before accept, so the dialog stays open after its message.
void TFrmDataSel::OkClick()
{
    switch (FPage) {
    case 0:
        if (!CheckHeadTail())
            return;
        break;
    case 1:
        if (!CheckField())
            return;
        break;
    case 2:
        if (ChkQuate->isChecked() &&
            (Item(kDesignQuateTable).isEmpty() || Item(kDesignQuateField).isEmpty())) {
            ShowInfo(QStringLiteral("如果选择引用枚举字典，请选择枚举系统数据表与枚举字段！"));
            return;
        }
        break;
    case 3: {
        const QString formula = MFormula->toPlainText();
        if (ChkCanculate->isChecked() && formula.isEmpty()) {
            ShowInfo(QStringLiteral("如果选择当前列使用计算公式，请设置公式！"));
            return;
        }
        if (!ColumnFormulaSyntaxOk(formula)) {
            ShowInfo(QStringLiteral("当前公式不合法，请重新输入！"));
            return;
        }
        // Marks the columns used in the formula, so that CheckField later refuses to change their
        // type. Data is a shared pointer, so the mark lands on the column object itself and not on
        // a copy owned by this dialog.
        for (const FieldListItem &f : FFields)
            if (f.Data && !f.Data->FName.isEmpty() && formula.contains(u'(' + f.Data->FName + u':'))
                f.Data->IsOperand = true;
        break;
    }
    case 4:
        if (!CheckCell())
            return;
        break;
    default:
        break;
    }
    accept();
}

// Runs the dialog and returns 1 after acceptance, 0 otherwise. On 0 attr and fields are not
// assigned. The column list is handed back for page 3 alone, the one page whose acceptance changes
// it by marking operands.
int ShowDataSel(const TSession &session, int repType, int page, const QString &colText,
                const QString &rowText, QString &attr, FieldList &fields, const QString &rangeText,
                TBudgetType budgetType, QWidget *parent)
{
    TFrmDataSel dialog(session, repType, page, colText, rowText, attr, fields, rangeText, budgetType, parent);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    attr = dialog.Attr();
    if (page == 3)
        fields = dialog.Fields();
    return 1;
}
