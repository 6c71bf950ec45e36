/*
 * Lets the user put together a cell's condition (mode 0) or its formula (mode 1) with buttons, in
 * a read-only text box. That text is the only record of progress: each button that appends looks
 * at how it ends and does nothing if its piece may not follow. In formula mode FKind decides
 * whether columns come from the field list passed in or from report templates in the database. OK
 * checks the syntax before closing, and ShowDataSelSub then writes the text into the caller's tag.
 */
#include "templates/UntDataSelSub.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/ReportKind.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "templates/Designer.h"
#include "templates/Tags.h"
#include "templates/UntDesignerParts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace
{

// Shown by CheckSyntax for a bad condition as well as a bad formula.
const QString kBad = QStringLiteral("当前公式不合法，请重新输入！");
} // namespace

// Builds both pages whatever the mode, so CheckSyntax, FillColumns and the button handlers find
// their widgets in place. Only mode 1 goes on to load reports or columns.
TFrmDataSel_sub::TFrmDataSel_sub(const TSession &session, int mode, const QString &attr,
                                 const FieldList &fields, const QString &rangeText, QWidget *parent)
    : QDialog(parent), FSession(session), FMode(mode), FAttr(attr), FFields(fields)
{
    setObjectName(QStringLiteral("FrmDataSel_sub"));
    setWindowTitle(mode == 0 ? QStringLiteral("条件选择") : QStringLiteral("计算公式"));
    const TagItems items(attr);
    // Selects the source of the columns: 1 uses the field list passed in, 2 the templates in the
    // database. It also picks the form in which terms are written and checked.
    FKind = items.IntItem(kDesignCellCanculateType, 1);
    FCellType = items.IntItem(kDesignFieldType);
    auto *outer = new QVBoxLayout(this);
    Notebook = new QStackedWidget(this);
    outer->addWidget(Notebook, 1);

    auto *condPage = new QWidget(Notebook);
    condPage->setObjectName(QStringLiteral("SelCondition"));
    auto *cond = new QVBoxLayout(condPage);
    MCondition = new QPlainTextEdit(items.Item(kDesignCellCondition), condPage);
    MCondition->setObjectName(QStringLiteral("MCondition"));
    MCondition->setReadOnly(true);
    // What the buttons build is shown, not typed: no stop for the keyboard,
    // which starts in the list of fields.
    MCondition->setFocusPolicy(Qt::ClickFocus);
    LstFields = new QListWidget(condPage);
    LstFields->setObjectName(QStringLiteral("LstFields"));
    for (const TCaptionField &f : UnitInfoFields()) {
        auto *item = new QListWidgetItem(f.Caption, LstFields);
        // The list shows the caption, but it is this field name that addField writes into the
        // condition.
        item->setData(Qt::UserRole, f.Field);
    }
    EditValue = new QLineEdit(condPage);
    EditValue->setObjectName(QStringLiteral("EditValue"));
    auto *condButtons = new QHBoxLayout;
    BtnAddField = DesignerButton(condPage, QStringLiteral("BtnAddField"), QStringLiteral("添加字段"));
    BtnEqual = DesignerButton(condPage, QStringLiteral("BtnEqual"), QStringLiteral("＝"));
    BtnValue = DesignerButton(condPage, QStringLiteral("BtnValue"), QStringLiteral("值"));
    BtnAnd = DesignerButton(condPage, QStringLiteral("BtnAnd"), QStringLiteral("AND"));
    BtnOr = DesignerButton(condPage, QStringLiteral("BtnOr"), QStringLiteral("OR"));
    BtnRemoveCond = DesignerButton(condPage, QStringLiteral("BtnRemoveCond"), QStringLiteral("移除"));
    BtnClearCond = DesignerButton(condPage, QStringLiteral("BtnClearCond"), QStringLiteral("清空"));
    BtnCheckCond = DesignerButton(condPage, QStringLiteral("BtnCheckCond"), QStringLiteral("校验"));
    for (QPushButton *b :
         {BtnAddField, BtnEqual, BtnValue, BtnAnd, BtnOr, BtnRemoveCond, BtnClearCond, BtnCheckCond})
        condButtons->addWidget(b);
    cond->addWidget(new QLabel(QStringLiteral("条件"), condPage));
    cond->addWidget(MCondition);
    cond->addWidget(new QLabel(QStringLiteral("可选字段"), condPage));
    cond->addWidget(LstFields);
    cond->addWidget(EditValue);
    cond->addLayout(condButtons);
    Notebook->addWidget(condPage);

    auto *formPage = new QWidget(Notebook);
    formPage->setObjectName(QStringLiteral("SelCanculate"));
    auto *form = new QVBoxLayout(formPage);
    MFormula = new QPlainTextEdit(items.Item(kDesignCellFormula).trimmed(), formPage);
    MFormula->setObjectName(QStringLiteral("MFormula"));
    MFormula->setReadOnly(true);
    MFormula->setFocusPolicy(Qt::ClickFocus);
    CmbReport = new QComboBox(formPage);
    CmbReport->setObjectName(QStringLiteral("CmbReport"));
    LstColumns = new QListWidget(formPage);
    LstColumns->setObjectName(QStringLiteral("LstColumns"));
    SpinRow = new QSpinBox(formPage);
    SpinRow->setObjectName(QStringLiteral("SpinRow"));
    auto *formButtons = new QHBoxLayout;
    BtnAddColumn = DesignerButton(formPage, QStringLiteral("BtnAddColumn"), QStringLiteral("添加"));
    BtnSum = DesignerButton(formPage, QStringLiteral("BtnSum"), QStringLiteral("求和"));
    BtnPlus = DesignerButton(formPage, QStringLiteral("BtnPlus"), QStringLiteral("+"));
    BtnMinus = DesignerButton(formPage, QStringLiteral("BtnMinus"), QStringLiteral("-"));
    BtnRemoveFormula = DesignerButton(formPage, QStringLiteral("BtnRemoveFormula"), QStringLiteral("移除"));
    BtnClearFormula = DesignerButton(formPage, QStringLiteral("BtnClearFormula"), QStringLiteral("清空"));
    BtnCheckFormula = DesignerButton(formPage, QStringLiteral("BtnCheckFormula"), QStringLiteral("校验"));
    for (QPushButton *b :
         {BtnAddColumn, BtnSum, BtnPlus, BtnMinus, BtnRemoveFormula, BtnClearFormula, BtnCheckFormula})
        formButtons->addWidget(b);
    form->addWidget(new QLabel(QStringLiteral("公式"), formPage));
    form->addWidget(MFormula);
    form->addWidget(new QLabel(QStringLiteral("可选报表名称"), formPage));
    form->addWidget(CmbReport);
    form->addWidget(new QLabel(QStringLiteral("可选列字段"), formPage));
    form->addWidget(LstColumns);
    form->addWidget(SpinRow);
    form->addLayout(formButtons);
    Notebook->addWidget(formPage);
    // The mode doubles as the page index, so the condition page has to be added first and the
    // formula page second.
    Notebook->setCurrentIndex(mode);

    const TDialogButtons buttons = AddDialogButtons(
        this, outer, QStringLiteral("BtnOk"), QStringLiteral("确定"), QStringLiteral("BtnCancel"), false);
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    // Goes to OkClick and not straight to accept, so text that fails the check keeps the dialog
    // open.
    connect(BtnOk, &QPushButton::clicked, this, &TFrmDataSel_sub::OkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // ---- condition buttons
    auto cond_ = [this] { return MCondition->toPlainText().trimmed(); };
    // Opens a term, allowed only on empty text or after a connector. With field X, empty text
    // becomes "(X" and "(X=5)and" becomes "(X=5)and(X". The bracket stays open until addValue
    // closes it.
    auto addField = [=, this] {
        QListWidgetItem *item = LstFields->currentItem();
        const QString c = cond_();
        if (!item || !(c.isEmpty() || c.endsWith(QLatin1String("and")) || c.endsWith(QLatin1String("or"))))
            return;
        MCondition->setPlainText(c + u'(' + item->data(Qt::UserRole).toString());
    };
    connect(BtnAddField, &QPushButton::clicked, this, addField);
    connect(LstFields, &QListWidget::itemDoubleClicked, this, addField);
    // The refused endings leave an open term such as "(X", which becomes "(X=".
    connect(BtnEqual, &QPushButton::clicked, this, [=, this] {
        const QString c = cond_();
        if (c.isEmpty() || c.endsWith(u'=') || c.endsWith(QLatin1String("and")) ||
            c.endsWith(QLatin1String("or")) || c.endsWith(u')'))
            return;
        MCondition->setPlainText(c + u'=');
    });
    // Closes the term and needs the "=" first: with 5 entered, "(X=" becomes "(X=5)". The value
    // goes in as typed, and focus moves to OK so the condition can be confirmed from the keyboard.
    auto addValue = [=, this] {
        const QString c = cond_();
        if (EditValue->text().isEmpty() || !c.endsWith(u'='))
            return;
        MCondition->setPlainText(c + EditValue->text() + u')');
        EditValue->clear();
        BtnOk->setFocus();
    };
    connect(BtnValue, &QPushButton::clicked, this, addValue);
    connect(EditValue, &QLineEdit::returnPressed, this, addValue);
    // A connector may only follow a closed term, so "(X=5)" becomes "(X=5)and". The inserted word
    // must stay lower case, whatever the button shows, because the ending tests here and the test
    // in Remove are case sensitive.
    auto connector = [=, this](const QString &word) {
        const QString c = cond_();
        if (!c.endsWith(u')') || c.endsWith(QLatin1String("and")) || c.endsWith(QLatin1String("or")))
            return;
        MCondition->setPlainText(c + word);
    };
    connect(BtnAnd, &QPushButton::clicked, this, [=] { connector(QStringLiteral("and")); });
    connect(BtnOr, &QPushButton::clicked, this, [=] { connector(QStringLiteral("or")); });
    connect(BtnRemoveCond, &QPushButton::clicked, this, [this] { Remove(MCondition, false); });
    connect(BtnClearCond, &QPushButton::clicked, this, [this] { MCondition->clear(); });
    // CheckSyntax reports a failure itself, so only success is announced here.
    connect(BtnCheckCond, &QPushButton::clicked, this, [this] {
        if (CheckSyntax(false))
            ShowInfo(QStringLiteral("公式合法!"));
    });

    // ---- formula
    if (mode == 1) {
        // Columns of the same template: there is no report to choose and nothing to sum. The range
        // text is "first|last", so "3|10" limits the row to 3 to 10 and starts at 3; a missing or
        // non-numeric part counts as 0.
        if (FKind == 1) {
            CmbReport->setEnabled(false);
            BtnSum->setEnabled(false);
            const QStringList bounds = rangeText.split(u'|');
            SpinRow->setRange(bounds.value(0).toInt(), bounds.value(1).toInt());
            SpinRow->setValue(bounds.value(0).toInt());
            FillColumns();
        } else {
            // No row can be picked until a report is chosen; FillColumns then enables the box if
            // that report has fixed rows.
            SpinRow->setEnabled(false);
            // The range names the stored budget type whose templates may be read.
            FBudgetType = rangeText.toInt() == 2 ? TBudgetType::FinalAccounts : TBudgetType::Budget;
            // A database error is shown and swallowed here, so the dialog still opens with
            // whatever reports were read before it.
            try {
                TAdoQuery q(Db());
                q.Open(QStringLiteral(
                           "SELECT Id, Caption, RepType FROM ReportM WHERE AdaptScope=0 AND YearId=? AND "
                           "BudgetType=? ORDER BY Id"),
                       {FSession.YearId, StoredBudgetType(FBudgetType)});
                for (; !q.Eof(); q.Next()) {
                    // FReports and the combo box are filled in step, because the combo index is
                    // later used directly as an index into FReports.
                    FReports.append({q.Fields(0).toInt(), q.Fields(1).toString(), q.Fields(2).toInt()});
                    CmbReport->addItem(q.Fields(0).toString() + u'|' + q.Fields(1).toString());
                }
            } catch (const AppError &e) {
                ShowError(e.message());
            }
            // Qt selects the first item added to an empty combo box; this undoes it, so that no
            // report counts as chosen.
            CmbReport->setCurrentIndex(-1);
            const QString formula = MFormula->toPlainText();
            if (!formula.isEmpty()) {
                // The stored formula names its report by caption, and only the first term is
                // consulted. If several reports share the caption, the last one in Id order is
                // taken. Without a match the old formula stays visible, but choosing a report will
                // clear it.
                const QList<CellFormulaTerm> terms = ParseCellFormula(formula, 2);
                const QString caption = terms.isEmpty() ? QString() : terms.first().ReportCaption;
                int found = -1;
                for (int i = 0; i < FReports.size(); ++i)
                    if (FReports.at(i).Caption == caption)
                        found = i;
                if (found < 0) {
                    ShowInfo(QStringLiteral("公式需调整,请重新设置!"));
                } else {
                    const QSignalBlocker block(CmbReport);
                    CmbReport->setCurrentIndex(found);
                    // Called directly, since selecting the stored report here does not run
                    // ReportChange.
                    FillColumns();
                }
            }
            // ReportChange clears the formula, so it is connected only after the stored report has
            // been selected.
            connect(CmbReport, &QComboBox::currentIndexChanged, this, &TFrmDataSel_sub::ReportChange);
        }
    }
    auto formula_ = [this] { return MFormula->toPlainText().trimmed(); };
    connect(BtnAddColumn, &QPushButton::clicked, this, &TFrmDataSel_sub::AddColumn);
    connect(LstColumns, &QListWidget::itemDoubleClicked, this, &TFrmDataSel_sub::AddColumn);
    // "sum" is a prefix to a column term, so it may only stand where a term can start: at the
    // beginning or after an operator. AddColumn supplies the bracketed part.
    connect(BtnSum, &QPushButton::clicked, this, [=, this] {
        const QString f = formula_();
        if (f.isEmpty() || f.endsWith(u'+') || f.endsWith(u'-'))
            MFormula->setPlainText(f + QStringLiteral("sum"));
    });
    // An operator needs a finished term before it, which rules out a leading sign and two
    // operators in a row.
    auto op = [=, this](QChar c) {
        const QString f = formula_();
        if (f.endsWith(u')'))
            MFormula->setPlainText(f + c);
    };
    connect(BtnPlus, &QPushButton::clicked, this, [=] { op(u'+'); });
    connect(BtnMinus, &QPushButton::clicked, this, [=] { op(u'-'); });
    connect(BtnRemoveFormula, &QPushButton::clicked, this, [this] { Remove(MFormula, true); });
    // The chosen report is kept. Refilling also puts the row back to 1 when that report has fixed
    // rows.
    connect(BtnClearFormula, &QPushButton::clicked, this, [this] {
        MFormula->clear();
        FillColumns();
    });
    connect(BtnCheckFormula, &QPushButton::clicked, this, [this] {
        if (CheckSyntax(false))
            ShowInfo(QStringLiteral("公式合法!"));
    });
}

QString TFrmDataSel_sub::Text() const
{
    return FMode == 0 ? MCondition->toPlainText() : MFormula->toPlainText();
}

// Refills the list from the source FKind names. Each item carries the field name in UserRole and
// the caption in UserRole + 1; AddColumn reads both, so the two branches must set them alike. For
// kind 1, entries without data or of a type that Fits rejects for this cell are left out.
void TFrmDataSel_sub::FillColumns()
{
    LstColumns->clear();
    if (FKind == 1) {
        for (const FieldListItem &f : FFields)
            if (f.Data && Fits(FCellType, f.Data->FieldType)) {
                auto *item = new QListWidgetItem(f.Text, LstColumns);
                item->setData(Qt::UserRole, f.Data->FName);
                item->setData(Qt::UserRole + 1, f.Data->Caption);
            }
        return;
    }
    // With no report chosen the index is -1, and the list stays empty.
    const int index = CmbReport->currentIndex();
    if (index < 0 || index >= FReports.size())
        return;
    const ReportEntry &report = FReports.at(index);
    // A list report takes sums over a column, other reports a single numbered row, so exactly one
    // of the two controls is enabled. CheckSyntax reads these enabled states back as rules for the
    // formula, so changing them here also changes what is accepted.
    const bool floating = report.RepType == kListReport;
    SpinRow->setEnabled(!floating);
    BtnSum->setEnabled(floating);
    if (!floating) {
        SpinRow->setRange(1, 20);
        SpinRow->setValue(1);
    }
    try {
        TAdoQuery q(Db());
        // Here the type filter is fixed in the query and does not depend on FCellType, unlike the
        // kind 1 branch above.
        q.Open(
            QStringLiteral("SELECT FName, Caption FROM ReportCol WHERE ReportId=? AND FieldType IN (1, 3, 4) "
                           "ORDER BY ColNum"),
            {report.Id});
        for (; !q.Eof(); q.Next()) {
            auto *item =
                new QListWidgetItem(q.Fields(0).toString() + u'-' + q.Fields(1).toString(), LstColumns);
            item->setData(Qt::UserRole, q.Fields(0).toString());
            item->setData(Qt::UserRole + 1, q.Fields(1).toString());
        }
    } catch (const AppError &e) {
        ShowError(e.message());
    }
}

// Existing terms carry the caption of the previous report, so they are dropped before the new
// report's columns are offered.
void TFrmDataSel_sub::ReportChange()
{
    MFormula->clear();
    FillColumns();
}

// Appends the selected column as a term, for the button and for a double click alike. Nothing
// happens if no column is selected, no report is chosen for kind 2, or the text does not end where
// a term may start.
void TFrmDataSel_sub::AddColumn()
{
    QListWidgetItem *item = LstColumns->currentItem();
    if (!item)
        return;
    const QString f = MFormula->toPlainText().trimmed();
    bool sumRequired = false;
    QString reportCaption;
    bool floating = false;
    if (FKind == 2) {
        const int index = CmbReport->currentIndex();
        if (index < 0)
            return;
        reportCaption = FReports.at(index).Caption;
        floating = FReports.at(index).RepType == kListReport;
        sumRequired = floating;
    }
    // For a list report the text must end in "sum", so an empty box is refused until the sum
    // button has been used. Otherwise a term may also start the formula or follow an operator, but
    // never directly follow a closed term.
    const bool allowed = sumRequired ? (f == QLatin1String("sum") || f.endsWith(QLatin1String("sum")))
                                     : (f.isEmpty() || f.endsWith(u'+') || f.endsWith(u'-') ||
                                        f.endsWith(QLatin1String("sum")));
    if (!allowed)
        return;
    CellFormulaTerm term;
    term.FName = item->data(Qt::UserRole).toString();
    term.Caption = item->data(Qt::UserRole + 1).toString();
    // A term on a list report has no row of its own and carries -1 instead; otherwise row 3 is
    // stored as "3".
    term.Row = floating ? QStringLiteral("-1") : QString::number(SpinRow->value());
    term.ReportCaption = reportCaption;
    // The form number, 1 or 2, must agree with the one CheckSyntax uses; the constructor also
    // parses a stored kind 2 formula with 2.
    MFormula->setPlainText(f + MakeCellFormula({term}, FKind == 2 ? 2 : 1));
}

// Deletes the user's selection, but only if it is a whole piece. In a condition "and" or "(X=5)"
// can go, while "X=5" is refused with a message. In a formula "sum" and the bracketed term after
// it have to be removed separately. What remains is not checked here; that is left to CheckSyntax.
void TFrmDataSel_sub::Remove(QPlainTextEdit *memo, bool formula)
{
    QTextCursor cursor = memo->textCursor();
    const QString selected = cursor.selectedText().trimmed();
    bool ok;
    if (formula) {
        static const QStringList lone = {QStringLiteral("sum"), QStringLiteral("+"), QStringLiteral("-"),
                                         QStringLiteral("+sum"), QStringLiteral("-sum")};
        ok = lone.contains(selected) ||
             (selected.startsWith(u'(') && selected.endsWith(u')') &&
              !selected.contains(QLatin1String("and")) && !selected.contains(QLatin1String("or")));
    } else {
        ok = selected == QLatin1String("and") || selected == QLatin1String("or") ||
             (selected.startsWith(u'(') && selected.endsWith(u')'));
    }
    if (!ok) {
        ShowInfo(QStringLiteral("请选择特定列项进行操作！"));
        return;
    }
    // Read-only mode stops typing, not edits through a cursor. textCursor() returned a copy, so it
    // is set back to move the visible cursor as well.
    cursor.removeSelectedText();
    memo->setTextCursor(cursor);
}

// Checks the text of the active mode and returns the result; quiet only suppresses the message.
bool TFrmDataSel_sub::CheckSyntax(bool quiet)
{
    bool ok;
    if (FMode == 0) {
        ok = ConditionSyntaxOk(MCondition->toPlainText());
    } else {
        // The rules are read from the controls as FillColumns left them. For a list report, sum is
        // enabled and the row disabled, so both flags are true; for a report with fixed rows, and
        // for kind 1, both are false.
        const bool sumAllowed = BtnSum->isEnabled();
        ok = CellFormulaSyntaxOk(MFormula->toPlainText(), FKind == 2 ? 2 : 1, sumAllowed,
                                 sumAllowed && !SpinRow->isEnabled());
    }
    if (!ok && !quiet)
        ShowInfo(kBad);
    return ok;
}

// On failure the dialog stays open with the text unchanged, so the user can correct it or cancel.
void TFrmDataSel_sub::OkClick()
{
    if (!CheckSyntax(false))
        return;
    accept();
}

// Runs the dialog modally and returns 1 after OK, 0 otherwise. On cancel attr is left as it was;
// on OK only the item belonging to the mode is set, the condition for 0 and the formula for 1.
int ShowDataSelSub(const TSession &session, int mode, QString &attr, const FieldList &fields,
                   const QString &rangeText, QWidget *parent)
{
    TFrmDataSel_sub dialog(session, mode, attr, fields, rangeText, parent);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    attr = SetTagItem(attr, mode == 0 ? kDesignCellCondition : kDesignCellFormula, dialog.Text());
    return 1;
}
