/*
 * Drives the template designer and its dialogs with real clicks and key strokes, then compares the
 * sheet, the cell tags, the recorded messages and the stored rows. Every test begins with a fresh
 * year 2026 and an admin login; templates are made through the dialogs or written by the fixture
 * helpers. A modal dialog blocks the click that opens it, so the work on it is queued with
 * OnDialog before that click, and answers to yes/no questions are queued in the same way. Most
 * save tests also check the sheet or the tables afterwards, to see that the design survived the
 * round trip.
 */
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "../units/WidgetDriver.h"
#include "app/UntMain.h"
#include "core/FaultInjection.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"
#include "templates/Tags.h"
#include "templates/UntDataSel.h"
#include "templates/UntDataSelSub.h"
#include "templates/UntLoadStyle.h"
#include "templates/UntNewReport.h"
#include "templates/UntPrintSet.h"
#include "templates/UntReportTemplate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using namespace fixture;

namespace
{
// Runs `work` on the modal dialog of type T that the next click opens, as
// soon as it is up.
template <typename T> void OnDialog(std::function<void(T *)> work, int triesLeft = 300)
{
    // The first attempt runs as soon as the event loop turns, later ones 10 ms apart, which gives
    // the dialog about 3 seconds (300 times 10 ms) to appear. The timer fires inside the dialog's
    // own event loop, so this has to be called before the click. Since the active modal widget is
    // looked up, a call nested in another dialog's work finds the inner dialog.
    QTimer::singleShot(triesLeft == 300 ? 0 : 10, [work, triesLeft] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && triesLeft > 0)
            return OnDialog<T>(work, triesLeft - 1);
        ASSERT_NE(dialog, nullptr);
        work(dialog);
    });
}

void Click(QAbstractButton *button)
{
    // Pending layouts first, so the button sits where the user sees it.
    QApplication::processEvents();
    // A click on a disabled button would do nothing and the test would fail later for no visible
    // reason. The assertion leaves only this helper, so the caller still goes on.
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void Choose(QComboBox *combo, int index)
{
    // Setting the index from code does not emit activated, which Qt keeps for choices made by the
    // user, so the signal is sent by hand for the handlers that wait for it.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Holds the temporary home and the window under test, with helpers that act as a user would. They
// all work on the current form, so a test calls Open before it uses the tree or the sheet.
class DesignerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.createYear(2026);
        home.loginAs("admin");
    }
    void Open() { Open(home.session()); }
    void Open(const TSession &session)
    {
        form = std::make_unique<TfrmReportTemplate>(session);
        form->resize(1400, 900);
        form->show();
        // Clicks are aimed at positions on the screen, so the window must really be shown before
        // the first of them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    QTreeWidgetItem *Node(const QString &caption)
    {
        // Top-level items are passed over by the parent check, and value 6 of the node data is
        // compared as the caption. The result is null when no template has that caption.
        for (QTreeWidgetItemIterator it(form->TVReport); *it; ++it)
            if (const TNodeData *data = NodeData(*it); data && (*it)->parent() && data->Value(6) == caption)
                return *it;
        return nullptr;
    }
    void Select(const QString &caption)
    {
        // An empty caption stands for the first top-level item, which NewTemplate selects before
        // it adds a template.
        QTreeWidgetItem *item = caption.isEmpty() ? form->TVReport->topLevelItem(0) : Node(caption);
        ASSERT_NE(item, nullptr) << caption.toStdString();
        ClickItem(form->TVReport, item);
    }
    TCell5 &Sheet() { return *form->Cell1->cell(); }
    void ClickCell(int col, int row, Qt::KeyboardModifiers mods = {})
    {
        // The click goes to the middle of the cell as it is laid out now. An empty rectangle would
        // give no valid point, so it ends the helper with a failure.
        const QRect r = form->Cell1->cellRect(col, row);
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(form->Cell1->gridViewport(), Qt::LeftButton, mods, r.center());
    }
    int Count(const QString &sql, const QVariantList &params = {})
    {
        return Budget()->Value(sql, params).toInt();
    }
    // Creates a template through 新增 and its dialog.
    void NewTemplate(const QString &caption, int kind)
    {
        Select({});
        // The values are captured by copy, because the lambda runs later from the event loop.
        OnDialog<TFrmNewReport>([=](TFrmNewReport *d) {
            TypeText(d->EditCaption, caption);
            Choose(d->CmbReportType, kind);
            d->EditShowStr->setText(caption + "表");
            Click(d->BtnOk);
        });
        Click(form->TbtnNew);
    }
    // Column properties through 基本属性 on the current cell.
    void SetColumn(int col, int row, const QString &name, const QString &caption, int typeIndex,
                   bool editable = true, bool fixed = false)
    {
        ClickCell(col, row);
        OnDialog<TFrmDataSel>([=](TFrmDataSel *d) {
            TypeText(d->EditFName, name);
            d->EditCaption->setText(caption);
            // setText does not emit textEdited, so the dialog is told by hand that the caption was
            // typed.
            emit d->EditCaption->textEdited(caption);
            Choose(d->CmbType, typeIndex);
            // click() toggles the box, so it is used only when the state differs from the one
            // wanted, and only when the box is offered at all.
            if (d->ChkEditable->isVisible() && d->ChkEditable->isChecked() != editable)
                d->ChkEditable->click();
            if (fixed)
                d->ChkFixed->click();
            Click(d->BtnOk);
        });
        Click(form->TB_SetFormula);
    }

    // The yearly budget database of the session.
    TConnection Budget() const { return home.session().BudgetDb; }
    // Declared before form so that it is destroyed after it: the window must be gone before its
    // home and databases are.
    TestHome home;
    std::unique_ptr<TfrmReportTemplate> form;
};

// Follows one template from creation to use: design, save, reopen and apply. The two extra
// templates show that the fixed-row and cover kinds can be created as well.
TEST_F(DesignerWindowTest, DesignsAFloatingRowTemplateSavesReopensAndApplies)
{
    Open();
    NewTemplate("ry", 1);
    NewTemplate("gd", 0);
    NewTemplate("fm", 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE RepType=2 AND StartRow=-1"), 1);
    ASSERT_NE(Node("ry"), nullptr);
    ASSERT_NE(Node("gd"), nullptr);
    ASSERT_NE(Node("fm"), nullptr);

    Select("ry");
    EXPECT_FALSE(form->TbtnSave->isEnabled());
    Click(form->TbtnEdit);
    EXPECT_EQ(form->EditState(), 1);
    // A new template starts its data at row 6, the row the column properties are set on.
    EXPECT_EQ(form->Layout().StartRow, 6);
    SetColumn(1, 6, "xm", "姓名", 1);
    SetColumn(2, 6, "je", "金额", 3);
    // hj is made not editable first, and is then given a column formula in a second dialog.
    SetColumn(3, 6, "hj", "合计", 3, false);
    ClickCell(3, 6);
    OnDialog<TFrmDataSel>([](TFrmDataSel *d) {
        d->ChkCanculate->click();
        // Of the three columns only je is offered as an operand. The text column xm and hj itself
        // are left out.
        ASSERT_EQ(d->LstOperands->count(), 1);
        d->LstOperands->setCurrentRow(0);
        Click(d->BtnAdd);
        Click(d->BtnOk);
    });
    Click(form->Tbtn_Canculate);
    // Drop the columns that carry nothing, as the user does before applying.
    Sheet().SelectRange(4, 1, Sheet().GetColCount(0) - 1, 1);
    Click(form->findChild<QToolButton *>("TB_FormatColDelCol"));
    ClickCell(1, 1);
    Click(form->TbtnSave);
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_EQ(home.messages().texts(MessageKind::Error), QStringList());

    const int id = Count("SELECT Id FROM ReportM WHERE Caption='ry'");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=?", {id}), 3);
    EXPECT_EQ(Count("SELECT ColNum FROM ReportM WHERE Id=?", {id}), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ColCanculate c JOIN ReportCol o ON o.Id=c.ChoiceCol "
                    "WHERE c.ReportId=? AND o.FName='je'",
                    {id}),
              1);
    // Reopened from the tables, the sheet shows the same design.
    const QString tag = Sheet().GetCellTag(3, 6, 0);
    // The formula went into ColCanculate as a column id, so finding (je:金额) in the tag again shows
    // that name and caption were put back from the column's row.
    EXPECT_EQ(TagItems(tag).Item(kDesignFName), "hj");
    EXPECT_EQ(TagItems(tag).Item(kDesignColumnFormula), "(je:金额)");
    EXPECT_EQ(form->Fields().size(), 3);

    // Applying creates the data table named after caption and year and sets IsApply. From then on
    // deleting is disabled and editing is refused until the application is cancelled.
    Click(form->TbtnApply);
    EXPECT_TRUE(Budget()->HasTable("ry2026"));
    EXPECT_EQ(Count("SELECT IsApply FROM ReportM WHERE Id=?", {id}), 1);
    EXPECT_FALSE(form->TbtnDel->isEnabled());
    EXPECT_TRUE(form->TbtnCancelApply->isEnabled());
    Click(form->TbtnEdit);
    EXPECT_EQ(home.messages().lastText(), "当前表样已经应用,不能进行编辑");
    EXPECT_EQ(form->EditState(), 0);
}

// After 新增 the new template is the one selected, ready to be designed.
TEST_F(DesignerWindowTest, ANewTemplateIsSelected)
{
    Open();
    NewTemplate("gd", 0);
    ASSERT_NE(Node("gd"), nullptr);
    EXPECT_EQ(form->TVReport->currentItem(), Node("gd"));
    // The second template shows that the selection moves on to the newest one and does not just
    // rest on the first.
    NewTemplate("ry", 1);
    ASSERT_NE(Node("ry"), nullptr);
    EXPECT_EQ(form->TVReport->currentItem(), Node("ry"));
    EXPECT_EQ(form->Layout().Caption, "ry") << "its sheet is the one shown";
}

// The information box shows every line of a cell's description, also the
// third, also in a narrow window where lines wrap.
TEST_F(DesignerWindowTest, TheInformationBoxShowsEveryLine)
{
    Open();
    NewTemplate("gd", 0);
    Select("gd");
    Click(form->TbtnEdit);
    SetColumn(2, 6, "je", "金额", 3);
    // At 760 the description wraps into more lines than at 1400, so the box has to grow with the
    // text. A fixed height could pass the first round only.
    for (const int width : {1400, 760}) {
        SCOPED_TRACE(width);
        form->resize(width, 900);
        ClickCell(2, 6);
        // The layout has to settle before measuring, or the scroll bar would still reflect the old
        // width.
        QApplication::processEvents();
        ASSERT_TRUE(form->MNote->isVisible());
        EXPECT_GE(form->MNote->document()->blockCount(), 3) << form->MNote->toPlainText().toStdString();
        // A scroll range of 0 means that the whole text fits and no line is hidden below the edge.
        EXPECT_EQ(form->MNote->verticalScrollBar()->maximum(), 0) << form->MNote->toPlainText().toStdString();
    }
}

// The font box lists the families as the system names them, once each,
// never with the foundry Qt appends to tell two makers apart ("C059 [UKWN]").
TEST_F(DesignerWindowTest, TheFontBoxNamesFamiliesAsTheSystemDoes)
{
    Open();
    QStringList names;
    for (int i = 0; i < form->Combo_FontName->count(); ++i)
        names << form->Combo_FontName->itemText(i);
    // With an empty list the loop below would check nothing and the test would pass without
    // meaning.
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names)
        EXPECT_FALSE(name.endsWith(u']')) << name.toStdString();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "each family once";
}

TEST_F(DesignerWindowTest, FixedRowCellsGetConditionsAndFormulasThroughTheDialogs)
{
    Open();
    NewTemplate("gd", 0);
    Select("gd");
    Click(form->TbtnEdit);
    SetColumn(1, 6, "xm", "项目", 1, true, true);
    SetColumn(2, 6, "je", "金额", 3);
    // One more data row below the first.
    ClickCell(1, 7);
    // The insertion is made on row 7, the first tail row. The new row joins the data area, so
    // TailRow goes from 7 to 8 and the data rows are 6 and 7.
    Click(form->findChild<QToolButton *>("TB_FormatRowInsertRow"));
    EXPECT_EQ(form->Layout().TailRow, 8);
    Sheet().SetCellString(1, 6, 0, "工资");
    Sheet().SetCellString(1, 7, 0, "合计");

    ClickCell(2, 7);
    OnDialog<TFrmDataSel>([](TFrmDataSel *d) {
        Choose(d->CmbEditType, 4);
        Choose(d->CmbFormulaKind, 0);
        // Queued from within the outer dialog's work, just before the click that opens the formula
        // editor. By the time that click returns, the editor is closed and its text is in the edit
        // field.
        OnDialog<TFrmDataSel_sub>([](TFrmDataSel_sub *s) {
            ASSERT_EQ(s->LstColumns->count(), 1);
            s->LstColumns->setCurrentRow(0);
            s->SpinRow->setValue(6);
            Click(s->BtnAddColumn);
            Click(s->BtnOk);
        });
        Click(d->BtnSetFormula);
        EXPECT_EQ(d->EditCellFormula->text(), "(je/金额:6)");
        Click(d->BtnOk);
    });
    Click(form->TB_SetForm);
    ClickCell(2, 6);
    OnDialog<TFrmDataSel>([](TFrmDataSel *d) {
        Choose(d->CmbEditType, 2);
        // The condition is put together from the buttons for field, equals sign and value. The
        // first field in the list is Dept_Code, so the stored text is (Dept_Code=001).
        OnDialog<TFrmDataSel_sub>([](TFrmDataSel_sub *s) {
            s->LstFields->setCurrentRow(0);
            Click(s->BtnAddField);
            Click(s->BtnEqual);
            TypeText(s->EditValue, "001");
            Click(s->BtnValue);
            Click(s->BtnOk);
        });
        Click(d->BtnSetCondition);
        Click(d->BtnOk);
    });
    Click(form->TB_SetForm);
    // The sheet keeps colours as palette indexes, so the expected colour is turned into its index
    // before comparing.
    EXPECT_EQ(Sheet().GetCellBackColor(2, 7, 0), TCell5::FindColorIndex(DesignColors::Formula, 1));
    Click(form->TbtnSave);
    EXPECT_EQ(form->EditState(), 0);

    const int id = Count("SELECT Id FROM ReportM WHERE Caption='gd'");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportFiexedRow WHERE ReportId=?", {id}), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportForm WHERE ReportId=? AND EditType=2 AND "
                    "EditCondition='(Dept_Code=001)'",
                    {id}),
              1);
    // The formula names row 6, but the table keeps the RowId of that row. The join leads from the
    // stored id back to RowNum 6, which proves that the translation on saving hit the right row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FormCanculate f JOIN ReportFiexedRow r ON r.RowId=f.QuateRowId "
                    "WHERE f.CurReportId=? AND r.RowNum=6",
                    {id}),
              1);
    EXPECT_EQ(TagItems(Sheet().GetCellTag(2, 7, 0)).Item(24), "(je/金额:6)");
    EXPECT_EQ(Sheet().GetCellString(1, 7, 0), "合计");
}

TEST_F(DesignerWindowTest, FormulasFollowTheRowsTheyReadAndKeepThemFromBeingDeleted)
{
    // 合计 (row 6) = 工资 (row 4) + 津贴 (row 5); gz's cross-report cell
    // reads its own 工资 row, and qt's cross-report cell reads gz's 津贴.
    const FixedReport gz = AddFixedReport(home.session());
    // A term that names a report stores the plain row number: 4 is 工资 in gz, and 5 in the next
    // call is 津贴.
    AddCellTerm(Budget(), gz.id, gz.formCross, 1, gz.id, gz.colAmount, 4, {}, {});
    const FixedReport qt = AddFixedReport(home.session(), "qt");
    AddCellTerm(Budget(), qt.id, qt.formCross, 1, gz.id, gz.colAmount, 5, {}, {});
    Open();
    Select("gz");
    Click(form->TbtnEdit);
    // Item 24 of a cell tag is its formula. Tags hold row numbers, so the text has to be rewritten
    // whenever a row moves.
    const auto formula = [&](int col, int row) { return TagItems(Sheet().GetCellTag(col, row, 0)).Item(24); };
    const auto rowTool = [&](const char *button, int row) {
        ClickCell(1, row);
        Click(form->findChild<QToolButton *>(button));
    };
    ASSERT_EQ(formula(3, 6), "(je/金额:4)+(je/金额:5)");
    ASSERT_EQ(formula(4, 6), "(je/金额:4:gz)");

    // The steps build on each other, starting from data rows 4 to 6 and tail row 7. An insertion
    // at the first data row pushes the data down, so StartRow becomes 6. One at row 7 lands
    // between the two rows that are added up, so only the second term moves, from 7 to 8. One on
    // the tail row leaves the formula alone and moves only TailRow. The two deletions then take
    // their insertions back.
    const struct {
        const char *button;
        int row;
        int startRow, tailRow, totalRow;
        const char *total;
    } steps[] = {
        {"TB_FormatRowInsertRow", 2, 5, 8, 7, "(je/金额:5)+(je/金额:6)"},   // a head row
        {"TB_FormatRowInsertRow", 5, 6, 9, 8, "(je/金额:6)+(je/金额:7)"},   // at the first data row
        {"TB_FormatRowInsertRow", 7, 6, 10, 9, "(je/金额:6)+(je/金额:8)"},  // between 工资 and 津贴
        {"TB_FormatRowInsertRow", 10, 6, 11, 9, "(je/金额:6)+(je/金额:8)"}, // below 合计
        {"TB_FormatRowDelRow", 7, 6, 10, 8, "(je/金额:6)+(je/金额:7)"},     // the empty data row
        {"TB_FormatRowDelRow", 2, 5, 9, 7, "(je/金额:5)+(je/金额:6)"},      // the empty head row
    };
    for (const auto &step : steps) {
        rowTool(step.button, step.row);
        EXPECT_EQ(form->Layout().StartRow, step.startRow) << step.button << step.row;
        EXPECT_EQ(form->Layout().TailRow, step.tailRow) << step.button << step.row;
        EXPECT_EQ(Sheet().GetCellString(1, step.totalRow, 0), "合计") << step.button << step.row;
        EXPECT_EQ(formula(3, step.totalRow), step.total) << step.button << step.row;
    }
    // The cross-report cell reads its own template by row number, and it is moved along with the
    // rows as well: from 4 to 5.
    EXPECT_EQ(formula(4, 7), "(je/金额:5:gz)");
    EXPECT_EQ(home.messages().texts(MessageKind::Info), QStringList());

    // 津贴 is read by 合计 and by qt: it stays.
    rowTool("TB_FormatRowDelRow", 6);
    // The refusal names each reader by its place, first those in the open design and then those in
    // other reports. qt is given with its own row 6, column 4.
    EXPECT_EQ(home.messages().lastText(), "第7行第3列、报表qt第6行第4列的公式引用了要删除的行，不能删除！");
    EXPECT_EQ(Sheet().GetCellString(1, 6, 0), "津贴");
    EXPECT_EQ(form->Layout().TailRow, 9);
    // With its formula row, 津贴 would go but for qt.
    Sheet().SelectRange(1, 6, 1, 7);
    Click(form->findChild<QToolButton *>("TB_FormatRowDelRow"));
    EXPECT_EQ(home.messages().lastText(), "报表qt第6行第4列的公式引用了要删除的行，不能删除！");

    Click(form->TbtnSave);
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_EQ(home.messages().texts(MessageKind::Error), QStringList());
    // Reads the stored terms in either of their two forms. With quateReport 0 the RowId is
    // resolved to row number and caption, giving for example "5工资"; otherwise the stored number
    // itself is returned.
    const auto rowsRead = [&](int report, int quateReport) {
        QStringList rows;
        TAdoQuery q(Budget());
        q.Open("SELECT c.QuateRowId, r.RowNum, r.ShowStr FROM FormCanculate c LEFT JOIN ReportFiexedRow r "
               "ON r.RowId=c.QuateRowId AND c.QuateReportId=0 WHERE c.CurReportId=? AND c.QuateReportId=? "
               "ORDER BY c.FormId, c.SeqNum",
               {report, quateReport});
        for (; !q.Eof(); q.Next())
            rows << (quateReport == 0 ? q.Fields(1).toString() + q.Fields(2).toString()
                                      : q.Fields(0).toString());
        return rows;
    };
    EXPECT_EQ(rowsRead(gz.id, 0), (QStringList{"5工资", "6津贴"}));
    EXPECT_EQ(rowsRead(gz.id, gz.id), QStringList{"5"});
    // qt was never opened, yet its term now reads row 6 instead of 5. Saving gz has to correct the
    // row numbers kept by other templates, because 津贴 moved down by one.
    EXPECT_EQ(rowsRead(qt.id, gz.id), QStringList{"6"});
    // Shown again from the tables, the formulas sit on the same rows.
    EXPECT_EQ(formula(3, 7), "(je/金额:5)+(je/金额:6)");
    EXPECT_EQ(formula(4, 7), "(je/金额:5:gz)");
}

// A column a formula reads stays, whichever template the formula sits in;
// a column nobody reads goes, and the template saves without it.
TEST_F(DesignerWindowTest, ColumnsThatFormulasReadCannotBeDeleted)
{
    const FixedReport gz = AddFixedReport(home.session());
    AddCellTerm(Budget(), gz.id, gz.formCross, 1, gz.id, gz.colAmount, 4, {}, {});
    const FixedReport qt = AddFixedReport(home.session(), "qt");
    AddCellTerm(Budget(), qt.id, qt.formCross, 1, gz.id, gz.colAmount, 5, {}, {});
    Open();
    Select("gz");
    Click(form->TbtnEdit);
    const auto deleteColumn = [&](int col) {
        ClickCell(col, 5);
        Click(form->findChild<QToolButton *>("TB_FormatColDelCol"));
    };
    // Remembered so that a refused deletion can be told from one that was carried out.
    const int columns = Sheet().GetColCount(0);

    // 金额 is read by the cross-report cell beside it and by qt; the total
    // of its own column goes with it and does not count.
    deleteColumn(3);
    EXPECT_EQ(home.messages().lastText(), "第6行第4列、报表qt第6行第4列的公式引用了要删除的列，不能删除！");
    EXPECT_EQ(Sheet().GetColCount(0), columns);
    // The total in the refused column keeps its formula, so a refusal leaves no half-done change
    // behind.
    EXPECT_EQ(TagItems(Sheet().GetCellTag(3, 6, 0)).Item(24), "(je/金额:4)+(je/金额:5)");

    // 人数 is read by no formula.
    deleteColumn(4);
    // The one message is the earlier refusal; the second deletion passes without a word.
    EXPECT_EQ(home.messages().texts(MessageKind::Info).size(), 1);
    EXPECT_EQ(Sheet().GetColCount(0), columns - 1);
    Click(form->TbtnSave);
    EXPECT_EQ(home.messages().texts(MessageKind::Error), QStringList());
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=? AND FName='rs'", {gz.id}), 0);
    // qt's term still finds je in gz. It refers to the column by id, so saving must keep the ids
    // of columns that stay, even after a neighbour was removed.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FormCanculate c JOIN ReportCol q ON q.Id=c.QuateColId "
                    "WHERE c.CurReportId=? AND q.ReportId=? AND q.FName='je'",
                    {qt.id, gz.id}),
              1);
}

TEST_F(DesignerWindowTest, TableAttributesOpenTheCellPageAndStoreAFormulaOverACaptionWithColons)
{
    const FixedReport gz = AddFixedReport(home.session());
    // The caption contains a colon, a minus and a plus, all of which also have a meaning in
    // formulas. The row is then the number after the last colon, as in (je/金:额-净+:4).
    Budget()->Exec("UPDATE ReportCol SET Caption='金:额-净+' WHERE Id=?", {gz.colAmount});
    Open();
    Select("gz");
    ASSERT_EQ(TagItems(Sheet().GetCellTag(3, 6, 0)).Item(24), "(je/金:额-净+:4)+(je/金:额-净+:5)");
    Click(form->TbtnEdit);
    // 津贴's amount becomes 工资's amount, built in the editor.
    ClickCell(3, 5);
    OnDialog<TFrmDataSel>([](TFrmDataSel *d) {
        // For a data cell of a fixed-row template the dialog must open on the cell page, where
        // edit type and formula are set.
        ASSERT_EQ(d->Notebook->currentWidget()->objectName(), "CanculateForm");
        EXPECT_TRUE(d->CmbEditType->isVisible());
        Choose(d->CmbEditType, 4);
        Choose(d->CmbFormulaKind, 0);
        OnDialog<TFrmDataSel_sub>([](TFrmDataSel_sub *s) {
            // The list shows name and caption joined by a hyphen. Looking for the exact text gives
            // a single entry even though the caption holds a hyphen too.
            const QList<QListWidgetItem *> je = s->LstColumns->findItems("je-金:额-净+", Qt::MatchExactly);
            ASSERT_EQ(je.size(), 1);
            s->LstColumns->setCurrentItem(je.first());
            s->SpinRow->setValue(4);
            Click(s->BtnAddColumn);
            Click(s->BtnCheckFormula);
            Click(s->BtnOk);
        });
        Click(d->BtnSetFormula);
        EXPECT_EQ(d->EditCellFormula->text(), "(je/金:额-净+:4)");
        Click(d->BtnOk);
    });
    Click(form->TB_SetForm);
    // 公式合法! is the editor's answer that the formula is valid. The same single message is expected
    // after the save, so saving raises no objection of its own.
    EXPECT_EQ(home.messages().texts(MessageKind::Info), QStringList{"公式合法!"});
    EXPECT_EQ(Sheet().GetCellBackColor(3, 5, 0), TCell5::FindColorIndex(DesignColors::Formula, 1));
    Click(form->TbtnSave);
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_EQ(home.messages().texts(MessageKind::Info), QStringList{"公式合法!"});
    EXPECT_EQ(home.messages().texts(MessageKind::Error), QStringList());
    // Follows the stored formula from the cell in row 5 to the row it reads, 4. Both are kept as
    // RowIds and are compared here by their sheet row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportForm f JOIN ReportFiexedRow r ON r.RowId=f.RowId "
                    "JOIN FormCanculate c ON c.FormId=f.Id JOIN ReportFiexedRow q ON q.RowId=c.QuateRowId "
                    "WHERE f.ReportId=? AND r.RowNum=5 AND f.EditType=4 AND f.CanculateType=1 AND q.RowNum=4",
                    {gz.id}),
              1);
    EXPECT_EQ(TagItems(Sheet().GetCellTag(3, 5, 0)).Item(24), "(je/金:额-净+:4)");
}

TEST_F(DesignerWindowTest, ColumnIdentifiersAreUniqueWhateverTheirLetterCase)
{
    AddFixedReport(home.session());
    Open();
    Select("gz");
    // JE and Je clash with the column je. id and UNITCODE clash with the hidden fields Id and
    // UnitCode that AddReport writes, so names that are not visible on the sheet count as taken
    // too.
    const struct {
        const char *name;
        bool refused;
    } cases[] = {{"JE", true}, {"Je", true}, {"id", true}, {"UNITCODE", true}, {"jt", false}};
    for (const auto &c : cases) {
        // Cleared for each case, since the check only asks whether the message is in the list and
        // would find an earlier one.
        home.messages().clear();
        // Shown without a modal loop, so the test can type and click directly and read the result
        // afterwards.
        TFrmDataSel dialog(home.session(), 0, 1, "5", "4", NewDesignColumnTag(5, 0), form->Fields(), {},
                           TBudgetType::Budget, form.get());
        dialog.show();
        TypeText(dialog.EditFName, c.name);
        Click(dialog.BtnOk);
        EXPECT_EQ(home.messages()
                      .texts(MessageKind::Error)
                      .contains("标识必须唯一，当前标识已经存在，请重新输入！"),
                  c.refused)
            << c.name;
        EXPECT_EQ(dialog.result() == QDialog::Accepted, !c.refused) << c.name;
    }
}

TEST_F(DesignerWindowTest, EmptyZoomAndFontSizeTextsAreRefusedAndTypedOnesApplied)
{
    AddFixedReport(home.session());
    Open();
    Select("gz");
    Click(form->TbtnEdit);
    ClickCell(3, 4);
    const double scale = Sheet().GetScreenScale(0);
    const int size = Sheet().GetCellFontSize(3, 4, 0);
    const struct {
        QComboBox *combo;
        const char *empty;
    } boxes[] = {{form->Combo_ScreenScale, "显示比例不能为空!"}, {form->Combo_FontSize, "字体大小不能为空!"}};
    // An empty text gets its own message for each box and must leave the entry count unchanged,
    // because an editable combo box may add what was typed as a new entry.
    for (const auto &box : boxes) {
        const int items = box.combo->count();
        box.combo->lineEdit()->selectAll();
        QTest::keyClick(box.combo->lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(box.combo->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(home.messages().lastText(), box.empty);
        EXPECT_EQ(box.combo->count(), items);
    }
    EXPECT_EQ(Sheet().GetScreenScale(0), scale);
    EXPECT_EQ(Sheet().GetCellFontSize(3, 4, 0), size);

    const struct {
        QComboBox *combo;
        const char *text;
    } typed[] = {{form->Combo_ScreenScale, "65%"}, {form->Combo_FontSize, "13"}};
    // The second round enters the same values again, so a list that grew on repeated input would
    // be noticed. 65% becomes a scale of 0.65.
    for (int round = 0; round < 2; ++round)
        for (const auto &t : typed) {
            const int items = t.combo->count();
            t.combo->lineEdit()->selectAll();
            TypeText(t.combo->lineEdit(), t.text);
            QTest::keyClick(t.combo->lineEdit(), Qt::Key_Return);
            EXPECT_EQ(t.combo->count(), items) << t.text;
        }
    EXPECT_DOUBLE_EQ(Sheet().GetScreenScale(0), 0.65);
    EXPECT_EQ(Sheet().GetCellFontSize(3, 4, 0), 13);
    // The two messages are those for the empty texts; valid input adds none.
    EXPECT_EQ(home.messages().texts(MessageKind::Info).size(), 2);
}

TEST_F(DesignerWindowTest, ProtectionMessagesComeInTheirOrder)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FixedReport other = AddFixedReport(home.session(), "qt");
    AddCellTerm(Budget(), other.id, other.formCross, 1, fixed.id, fixed.colAmount, 6, "sum", {});
    // Both flags are set on purpose. The refusal to edit then has to speak of packing, which shows
    // that packing is checked before application.
    Budget()->Exec("UPDATE ReportM SET IsPack=1, IsApply=1 WHERE Id=?", {other.id});
    Open();

    Select("qt");
    EXPECT_FALSE(form->TbtnDel->isEnabled());
    Click(form->TbtnEdit);
    EXPECT_EQ(home.messages().lastText(), "当前表样已经打包,不能进行编辑");

    Select("gz");
    Click(form->TbtnDel);
    // qt's cross-report term reads gz, so gz cannot be deleted although it is neither packed nor
    // applied.
    EXPECT_EQ(home.messages().lastText(), "当前报表样式已经被其他报表样式引用，无法删除！");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {fixed.id}), 1);

    // Leaving a changed design asks; No keeps it and the editing state.
    Click(form->TbtnEdit);
    Sheet().SetCellString(1, 2, 0, "改");
    Sheet().SetModified(1);
    // Message boxes take their answers from this queue, so each answer is put there before the
    // action that asks.
    home.messages().queueYesNo(false);
    Select("qt");
    EXPECT_EQ(home.messages().lastText(), "当前报表设置已经发生变动,是否切换到其他报表?");
    EXPECT_EQ(form->EditState(), 1);
    // After No the layout must still belong to gz: the switch to qt was called off.
    EXPECT_EQ(form->Layout().ReportId, fixed.id);
    // 关闭 with No keeps the window.
    home.messages().queueYesNo(false);
    Click(form->tBtnClose);
    EXPECT_TRUE(form->isVisible());

    // A user that is not the administrator may not delete.
    home.messages().queueYesNo(true);
    Select("qt");
    {
        TSession user = home.session();
        user.User.Identity = "USER";
        // The helpers act on the member form, so the administrator's window is set aside while a
        // second one is opened for the other user. Moving it back at the end of the block destroys
        // that second window.
        std::unique_ptr<TfrmReportTemplate> admin = std::move(form);
        Open(user);
        Select("qt");
        Click(form->TbtnCancelApply);
        EXPECT_EQ(home.messages().lastText(), "当前用户不存在,请重新选择!");
        EXPECT_EQ(Count("SELECT IsApply FROM ReportM WHERE Id=?", {other.id}), 1);
        form = std::move(admin);
    }
    home.messages().queueYesNo(true);
    home.messages().queueYesNo(true);
    Click(form->TbtnCancelApply);
    // The sum is 0 only if both flags were cleared, so cancelling also undoes the packing. That is
    // what makes deleting possible again.
    EXPECT_EQ(Count("SELECT IsApply + IsPack FROM ReportM WHERE Id=?", {other.id}), 0);
    EXPECT_TRUE(form->TbtnDel->isEnabled());
    home.messages().queueYesNo(true);
    Click(form->TbtnDel);
    EXPECT_EQ(home.messages().lastText(), "你确定删除当前报表吗?");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {other.id}), 0);
    EXPECT_EQ(form->TVReport->topLevelItem(0)->childCount(), 1);
}

TEST_F(DesignerWindowTest, FailedSaveKeepsTheDesignBeingEdited)
{
    const FixedReport fixed = AddFixedReport(home.session());
    Open();
    Select("gz");
    Click(form->TbtnEdit);
    Sheet().SetCellString(1, 2, 0, "新的表头");
    // Another program removed a table the save writes.
    Budget()->Exec("DROP TABLE ReportQuate");
    Click(form->TbtnSave);
    ASSERT_EQ(home.messages().texts(MessageKind::Error).size(), 1);
    EXPECT_TRUE(home.messages().texts(MessageKind::Error).first().startsWith("保存失败！"));
    EXPECT_EQ(form->EditState(), 1);
    EXPECT_EQ(Sheet().GetCellString(1, 2, 0), "新的表头");
    // The column is still stored under its old id, so the failed save left the earlier design in
    // the tables while the window keeps the edited one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE Id=?", {fixed.colAmount}), 1);
}

TEST_F(DesignerWindowTest, ABrokenTemplateSaysWhyAndChangesNothing)
{
    const FixedReport fixed = AddFixedReport(home.session());
    AddFixedReport(home.session(), "bad");
    Open();
    Select("gz");
    ASSERT_EQ(home.messages().texts(MessageKind::Error), QStringList());
    // Another program breaks a table of the stored templates while the
    // designer shows one.
    Budget()->Exec("ALTER TABLE ReportRowCol RENAME COLUMN HeiOrWid TO Breite");

    // Applying reads the stored template again instead of relying on the sheet on screen, so it
    // runs into the renamed column even though gz was opened without trouble.
    Click(form->TbtnApply);
    QStringList errors = home.messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("读取表样失败！")) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains("HeiOrWid")) << errors.first().toStdString();
    // The failure comes before anything is made: no data table, no flag and no sheet file.
    EXPECT_FALSE(Budget()->HasTable("gz2026"));
    EXPECT_EQ(Count("SELECT IsApply FROM ReportM WHERE Id=?", {fixed.id}), 0);
    EXPECT_FALSE(QFile::exists(ReportSheetFileName(2026, TBudgetType::Budget, fixed.id)));

    // Opened now, the template shows its reason instead of an empty sheet,
    // and cannot be edited into an empty one.
    Select("bad");
    errors = home.messages().texts(MessageKind::Error);
    // The list still holds the error from applying, so the second entry is the one for opening
    // "bad".
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.last().contains("HeiOrWid")) << errors.last().toStdString();
    EXPECT_EQ(Sheet().GetRowCount(0), 0);
    EXPECT_FALSE(form->TbtnEdit->isEnabled());
    // Three sizes for each of the two templates make 6, so no stored size was lost.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportRowCol"), 6);
}

TEST_F(DesignerWindowTest, PageSetupIsWrittenAndLaidOntoTheSheet)
{
    const FixedReport fixed = AddFixedReport(home.session());
    Open();
    Select("gz");
    OnDialog<TFrmPrintSet>([](TFrmPrintSet *d) {
        // The helper stores sheet size 8 with orientation 1, which the dialog shows as A3 lying on
        // its side, 420 wide.
        EXPECT_EQ(d->CmbPaper->currentText(), "A3");
        EXPECT_EQ(d->EditWidth->text(), "420");
        d->CmbPaper->setCurrentIndex(2);
        // Index 2 chooses A5 and button 0 turns it upright, so the width shown is 148. The size is
        // stored as 11.
        d->RgOrient->button(0)->click();
        EXPECT_EQ(d->EditWidth->text(), "148");
        d->EditTop->setValue(25);
        Click(d->BtnOk);
    });
    Click(form->BtnPrintSet);
    EXPECT_EQ(Count("SELECT SheetSize FROM ReportM WHERE Id=?", {fixed.id}), 11);
    EXPECT_EQ(Count("SELECT BorderTop FROM ReportM WHERE Id=?", {fixed.id}), 25);
    EXPECT_EQ(Sheet().GetPaperSize(0), 11);
    // The sheet counts margins in tenths of a millimetre, so a top border of 25 is read back as
    // 250.
    EXPECT_EQ(Sheet().GetPrintMargin(1, 0), 250);
}

TEST_F(DesignerWindowTest, CopyFromAnotherYearAsksAndClearsCrossFormulas)
{
    // Creating a year makes it the session's year, so the source template lands in 2025. Creating
    // 2026 again and logging in leads back to the year of the target.
    home.createYear(2025);
    const FixedReport source = AddFixedReport(home.session());
    AddCellTerm(Budget(), source.id, source.formCross, 1, source.id, source.colAmount, -1, "sum", {});
    home.createYear(2026);
    home.loginAs("admin");
    const int target = AddReport(home.session(), "mb", "目标", 0, 6, 7, 10, 16);
    // One existing column is enough to make the import ask before it overwrites the layout.
    AddColumn(Budget(), target, {"je", 4, 2, "旧金额"});
    Open();
    Select("mb");
    home.messages().queueYesNo(true); // overwrite the existing layout
    home.messages().queueYesNo(true); // drop the cross-report formulas
    OnDialog<TFrmLoadStyle>([](TFrmLoadStyle *d) {
        // The first click comes before a report is chosen and must give only the request to pick
        // year and report. The second, after the choice, does the import.
        Click(d->BtnImport);
        d->CmbYear->setCurrentIndex(d->CmbYear->findText("2025"));
        ASSERT_EQ(d->CmbReport->count(), 1);
        d->CmbReport->setCurrentIndex(0);
        Click(d->BtnImport);
    });
    Click(form->TbtnImp);
    // The order matters as much as the texts: the overwrite question comes first, then the one
    // about cross-report formulas, matching the two answers queued above.
    EXPECT_EQ(home.messages().texts(MessageKind::Question),
              (QStringList{"需要导入的报表样式已经有部分设置,导入后将会覆盖当前设置,是否导入?",
                           "选择的表样存在跨表公式，导入后将清除跨表公式，是否继续导入？"}));
    EXPECT_TRUE(home.messages().contains("请选择年度以及报表样式,执行导入操作!"));
    // The four columns of the source have replaced the single old one and were not added to it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=?", {target}), 4);
    // Cells of formula kind 2 and the terms that name another report must both be gone, since such
    // ids belong to the database of the other year.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportForm WHERE ReportId=? AND CanculateType=2", {target}), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FormCanculate WHERE CurReportId=? AND QuateReportId<>0", {target}),
              0);
}
TEST_F(DesignerWindowTest, MainWindowOpensTheDesignerAndReadsItsEditState)
{
    AddFixedReport(home.session());
    TFrmMain main(home.session());
    main.ApplyUserRights("ADMIN");
    main.show();
    main.RunCommand("MeuReportTemplate");
    // The main window keeps the open form as its current child, so the cast also checks that the
    // command opened a designer and nothing else.
    auto *designer = qobject_cast<TfrmReportTemplate *>(CurrentChildForm());
    ASSERT_NE(designer, nullptr);
    EXPECT_EQ(main.CurrentFunction(), 1);
    QTreeWidgetItem *gz = nullptr;
    for (QTreeWidgetItemIterator it(designer->TVReport); *it; ++it)
        if ((*it)->parent() && NodeData(*it)->Value(6) == "gz")
            gz = *it;
    ASSERT_NE(gz, nullptr);
    ClickItem(designer->TVReport, gz);
    Click(designer->TbtnEdit);
    designer->Cell1->cell()->SetCellString(1, 2, 0, "改");

    // With No the query command must be dropped and the same designer stay current, which shows
    // that the main window asks the designer whether it is being edited.
    home.messages().queueYesNo(false);
    main.RunCommand("MeuQuery");
    EXPECT_TRUE(home.messages().contains("数据可能未保存！是否切换窗体？"));
    EXPECT_EQ(CurrentChildForm(), designer);

    home.messages().queueYesNo(true);
    home.messages().queueYesNo(true);
    main.CloseCurrentChild();
    main.hide();
}
} // namespace

TEST_F(DesignerWindowTest, AYearWhoseFileCannotBeOpenedSaysWhyInsteadOfListingNothing)
{
    home.createYear(2025);
    AddFixedReport(home.session());
    // The path is taken while the session still belongs to 2025; after the next line it would name
    // the file of 2026.
    const QString damaged = home.file(home.session().BudgetDbPath);
    home.createYear(2026);
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is emptied and filled with text, so it no longer starts with the header SQLite
        // expects and is rejected as "not a database".
        file.write(QByteArray(4096, 'x'));
    }
    TFrmLoadStyle dialog(home.session(), 0, 0, TBudgetType::Budget);
    dialog.show();
    dialog.CmbYear->setCurrentIndex(dialog.CmbYear->findText("2025"));
    EXPECT_EQ(dialog.CmbReport->count(), 0);
    const QStringList errors = home.messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains("not a database")) << errors.first().toStdString();
}

TEST_F(DesignerWindowTest, PropertiesThatCannotBeReadAreToldNotOfferedEmpty)
{
    const FixedReport fixed = AddFixedReport(home.session());
    // Starts as true, so the false expected later can only come from the call.
    bool accepted = true;
    {
        // Makes the first SELECT on the budget connection fail. The block ends the fault before
        // the messages are examined, and Fired() proves that the error really happened in the
        // call.
        const TStatementFault fault(1, Budget(), "SELECT");
        EXPECT_NO_THROW(accepted =
                            ShowNewReport(home.session(), false, true, 0, TBudgetType::Budget, fixed.id));
        EXPECT_TRUE(fault.Fired());
    }
    EXPECT_FALSE(accepted);
    const QStringList errors = home.messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(TStatementFault::ErrorText(1))) << errors.first().toStdString();
}

TEST_F(DesignerWindowTest, ATreeThatCannotBeReadAfterADeleteIsTold)
{
    const FixedReport fixed = AddFixedReport(home.session());
    AddFloatingReport(home.session());
    Open();
    Select("gz");
    home.messages().clear();
    home.messages().queueYesNo(true);
    {
        // The first read is the delete's own check; the second is the tree's.
        const TStatementFault fault(2, {}, "SELECT");
        Click(form->TbtnDel);
        EXPECT_TRUE(fault.Fired());
    }
    // The template is gone although the tree could not be read again: the deletion stands, and the
    // one error reported is that of the second SELECT.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {fixed.id}), 0);
    const QStringList errors = home.messages().texts(MessageKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(TStatementFault::ErrorText(2))) << errors.first().toStdString();
}
