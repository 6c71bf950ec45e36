// 导入设置 worked as a user does: from the data-entry window's button and
// from the designer's, choosing a source, matching columns and saving.

#include "EntryFixture.h"

#include "../units/WidgetDriver.h"
#include "app/UntMain.h"
#include "core/FaultInjection.h"
#include "entry/UntImportData.h"
#include "templates/UntReportTemplate.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>

namespace
{

// Runs `work` on the modal dialog of type T that the next click opens.
template <typename T> void OnDialog(std::function<void(T *)> work, int triesLeft = 300)
{
    // Register this before the click, because the click returns only when the modal dialog closes;
    // the timer fires inside the dialog's own event loop. The first try is queued without delay,
    // later ones come 10 ms apart, so 300 retries give roughly three seconds. The work is copied
    // into the timer, but what it captures by reference must outlive the dialog.
    QTimer::singleShot(triesLeft == 300 ? 0 : 10, [work, triesLeft] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        // The cast gives null both when no modal window is up and when another type of window is,
        // so either case is tried again.
        if (!dialog && triesLeft > 0)
            return OnDialog<T>(work, triesLeft - 1);
        ASSERT_NE(dialog, nullptr);
        // An ASSERT inside the work leaves only the work, so the closing step below still runs.
        work(dialog);
        // A failed expectation must not leave the test waiting on the dialog.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Keeps the order shown, so a comparison with an expected list checks the positions too.
QStringList Texts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QStringList Texts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Clicks with the mouse rather than setting the row, so the dialog reacts as it does to a user. A
// missing or ambiguous entry fails the test, but the ASSERT leaves only this helper and the caller
// goes on.
void ClickEntry(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    // The rectangle is in viewport coordinates, so an entry scrolled out of sight would be clicked
    // outside the visible area.
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found[0]).center());
}

// Pending events are handled first, so that the button's state is current. A disabled button would
// swallow the click and the failure would surface only later, hence the check.
void Click(QAbstractButton *button)
{
    QApplication::processEvents();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// The target is clicked first because choosing it narrows the source list to columns of a fitting
// type. Both columns must still be unmatched, or ClickEntry does not find them.
void Match(TFrmImportData *d, const QString &target, const QString &source)
{
    ClickEntry(d->lbThisRpt, target);
    ClickEntry(d->lbOtherRpt, source);
    Click(d->SBtnRight);
}

// Captions in the order of the report's columns. They serve for both sides, since target and
// source come from the same list-report fixture.
const QStringList kAllColumns = {"姓名", "身份证号", "职务", "基本工资", "津贴", "是否在职", "出生日期"};

// The stored budget type of the final-accounts reports (what the template
// fixtures take).
constexpr int kFinalType = StoredBudgetType(TBudgetType::FinalAccounts);

// SetUp prepares the possible sources and extra years; the tests then work the dialog through its
// widgets and check the settings in the ImportSet table.
class ImportSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Sources in the year's final-accounts file: an applied list report
        // with the target's money unit, written with capitals, and one in
        // thousands, which must not be offered.
        const entryfixture::ListReport source = entryfixture::AddListReport(
            world.home.session(), world.home.session().FinalDb, QStringLiteral("Ryb"));
        sourceId = source.id;
        // With the source column in capitals, a saved pair shows that each side is stored as its
        // own report spells it: xm for the target, XM for the source.
        world.home.session().FinalDb->Exec(
            QStringLiteral("UPDATE ReportCol SET FName='XM' WHERE ReportId=? AND FName='xm'"), {sourceId});
        const int thousands = entryfixture::AddListReport(world.home.session(), world.home.session().FinalDb,
                                                          QStringLiteral("qt"))
                                  .id;
        // Both reports are applied, so the money unit alone can be the reason why the second is
        // not offered.
        world.home.session().FinalDb->Exec(QStringLiteral("UPDATE ReportM SET IsApply=1"), {});
        world.home.session().FinalDb->Exec(QStringLiteral("UPDATE ReportM SET MoneyUnit=1 WHERE Id=?"),
                                           {thousands});
        // A year without databases, and one too far ahead to be offered.
        for (int year : {2025, 2028})
            world.sys->Exec(QStringLiteral("INSERT INTO Years (CurYear, Path) VALUES (?, '')"), {year});
    }

    // One line per setting in the order of insertion, such as 2026|1|ry2026|xm|2026|2|Ryb2026|XM:
    // four target fields, then the four of the source.
    QStringList stored() const
    {
        TAdoQuery q(world.sys);
        q.Open(
            QStringLiteral("SELECT AimYear, AimDataType, AimRepTab, AimColName, SourceYear, SourceDataType, "
                           "SourceRepTab, SourceColName FROM ImportSet ORDER BY rowid"));
        QStringList rows;
        for (; !q.Eof(); q.Next()) {
            QStringList values;
            for (int i = 0; i < q.FieldCount(); ++i)
                values << q.Fields(i).toString();
            rows << values.join(u'|');
        }
        return rows;
    }

    EntryWorld world;
    int sourceId = 0;
};

// The dialog is opened twice from the same window: the first visit saves three pairs, the second
// must show them and then removes them.
TEST_F(ImportSettingsTest, SettingsAreMatchedCheckedSavedAndShownAgain)
{
    EntryWindow w(world, world.inside);
    w.openReport(QStringLiteral("ry"));
    ScriptedAnswerer &messages = world.home.messages();
    bool reached = false;
    OnDialog<TFrmImportData>([&](TFrmImportData *d) {
        reached = true;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("导入设置"));
        // 2028 is in the Years table as well and must be missing here.
        EXPECT_EQ(Texts(d->cbYear), (QStringList{"2025年", "2026年"}));
        EXPECT_EQ(Texts(d->lbThisRpt), kAllColumns) << "no calculated and no auto-number column";
        // 2025 has no databases; this year's budget is the report's own.
        EXPECT_EQ(d->cbYear->currentText(), QStringLiteral("2025年"));
        EXPECT_EQ(d->cbRptName->count(), 0);
        ASSERT_TRUE(ChooseInCombo(d->cbYear, QStringLiteral("2026年")));
        EXPECT_TRUE(d->rbBudget->isChecked());
        EXPECT_EQ(d->cbRptName->count(), 0);
        // Without a source report there is no column to pair with.
        EXPECT_FALSE(d->SBtnRight->isEnabled());

        Click(d->rbFinal);
        EXPECT_EQ(Texts(d->cbRptName), QStringList{QStringLiteral("01 人员情况表")})
            << "same money unit only";
        EXPECT_EQ(Texts(d->lbOtherRpt), kAllColumns);

        // Nothing is matched and nothing is stored yet, so OK only complains. The same empty list
        // asks about deletion in the second visit, where settings exist.
        Click(d->bBtnOk);
        EXPECT_EQ(messages.lastText(), QStringLiteral("无匹配的导入字段！"));

        ClickEntry(d->lbThisRpt, QStringLiteral("姓名"));
        EXPECT_EQ(Texts(d->lbOtherRpt), (QStringList{"姓名", "身份证号", "职务"})) << "text columns only";
        ClickEntry(d->lbOtherRpt, QStringLiteral("姓名"));
        Click(d->SBtnRight);
        EXPECT_EQ(Texts(d->lbConnField), QStringList{QStringLiteral("姓名<=>姓名")});
        EXPECT_FALSE(Texts(d->lbThisRpt).contains(QStringLiteral("姓名")));
        // After pairing, the type filter is gone and the list holds the other columns: 7 - 1 = 6.
        EXPECT_EQ(Texts(d->lbOtherRpt).size(), 6);

        Click(d->bBtnOk);
        EXPECT_EQ(messages.lastText(), QStringLiteral("请匹配本报表的身份证列"));
        Match(d, QStringLiteral("身份证号"), QStringLiteral("身份证号"));
        // A pair that is neither the identity number nor a date, so OK gets past the first check
        // and stops at the date column. It is undone again below.
        Match(d, QStringLiteral("基本工资"), QStringLiteral("基本工资"));
        Click(d->bBtnOk);
        EXPECT_EQ(messages.lastText(), QStringLiteral("请匹配本报表的日期类型列"));

        // Unmatching puts both columns back where they belong.
        ClickEntry(d->lbConnField, QStringLiteral("基本工资<=>基本工资"));
        Click(d->SBtnLeft);
        // The salary column returns to its place between 职务 and 津贴 instead of the end; the two
        // pairs still matched stay out of both lists.
        EXPECT_EQ(Texts(d->lbThisRpt), (QStringList{"职务", "基本工资", "津贴", "是否在职", "出生日期"}));
        EXPECT_EQ(Texts(d->lbOtherRpt), (QStringList{"职务", "基本工资", "津贴", "是否在职", "出生日期"}));

        Match(d, QStringLiteral("出生日期"), QStringLiteral("出生日期"));
        EXPECT_TRUE(d->isVisible()) << "nothing closes the dialog before OK";
        Click(d->bBtnOk);
        EXPECT_EQ(messages.lastText(), QStringLiteral("导入设置成功！"));
        EXPECT_FALSE(d->isVisible());
    });
    w.click(w.form.tbInImportConfig);
    // If no dialog opened, the click would return at once and the expectations above might not
    // have run; this flag turns that into a failure.
    ASSERT_TRUE(reached);
    // The rows follow the order of matching, and the salary pair that was undone leaves no trace.
    EXPECT_EQ(stored(),
              (QStringList{"2026|1|ry2026|xm|2026|2|Ryb2026|XM", "2026|1|ry2026|sfzh|2026|2|Ryb2026|sfzh",
                           "2026|1|ry2026|csrq|2026|2|Ryb2026|csrq"}));

    // Reopened, the dialog shows what was stored; unmatching everything and
    // confirming deletes the settings, after a question that No refuses.
    reached = false;
    OnDialog<TFrmImportData>([&](TFrmImportData *d) {
        reached = true;
        // The stored year now takes precedence over 2025, which the dialog showed when there were
        // no settings.
        EXPECT_EQ(d->cbYear->currentText(), QStringLiteral("2026年"));
        EXPECT_TRUE(d->rbFinal->isChecked());
        EXPECT_EQ(d->cbRptName->currentText(), QStringLiteral("01 人员情况表"));
        EXPECT_EQ(Texts(d->lbConnField),
                  (QStringList{"姓名<=>姓名", "身份证号<=>身份证号", "出生日期<=>出生日期"}));
        EXPECT_EQ(Texts(d->lbThisRpt), (QStringList{"职务", "基本工资", "津贴", "是否在职"}));
        Click(d->SBtnAllLeft);
        EXPECT_EQ(Texts(d->lbThisRpt), kAllColumns);
        EXPECT_EQ(d->lbConnField->count(), 0);
        // Each click on OK asks anew and uses up one answer: No keeps the dialog open, Yes deletes
        // and closes it.
        messages.queueYesNo(false);
        Click(d->bBtnOk);
        EXPECT_EQ(messages.lastText(), QStringLiteral("是否删除已匹配的导入设置？"));
        EXPECT_TRUE(d->isVisible());
        messages.queueYesNo(true);
        Click(d->bBtnOk);
        EXPECT_FALSE(d->isVisible());
    });
    w.click(w.form.tbInImportConfig);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(stored().isEmpty());
    // The dialog's work with the year's databases must not close the connection that the rest of
    // the program still uses.
    EXPECT_TRUE(world.db->Connected());
}

// A failed look-up of the source year's database is shown with its reason,
// not taken for a year without one; no source report is offered.
TEST_F(ImportSettingsTest, AFailedLookUpOfTheSourceDatabaseIsShownNotTakenForNone)
{
    // Built directly and shown without being modal, so the test can work on it in sequence without
    // OnDialog. The report is handed over through the two fields before the dialog is shown.
    TFrmImportData d(world.home.session());
    d.FReportId = QString::number(world.list.id);
    d.FTableName = QStringLiteral("ry2026");
    d.show();
    // Final accounts are chosen while the year is still 2025, so choosing 2026 is the step that
    // has to look up the database.
    Click(d.rbFinal);
    ScriptedAnswerer &messages = world.home.messages();
    // Drops earlier messages, so that the single one counted below comes from the failed
    // statement.
    messages.clear();
    {
        // The fault picks out the look-up by its text and lasts for this block only. Fired()
        // proves that the statement was reached; without it, an empty source list could have
        // another cause.
        const TStatementFault fault(1, {}, QStringLiteral("SELECT DataPath"));
        ASSERT_TRUE(ChooseInCombo(d.cbYear, QStringLiteral("2026年")));
        ASSERT_TRUE(fault.Fired());
    }
    ASSERT_EQ(messages.messages().size(), 1) << messages.texts().join(" / ").toStdString();
    const ScriptedAnswerer::Message &shown = messages.messages().constFirst();
    EXPECT_EQ(shown.kind, MessageKind::Error);
    EXPECT_EQ(shown.text, QStringLiteral("sql执行失败！"));
    EXPECT_EQ(shown.reason, TStatementFault::ErrorText(1));
    EXPECT_EQ(d.cbRptName->count(), 0);
    EXPECT_EQ(d.lbOtherRpt->count(), 0);
}

TEST_F(ImportSettingsTest, PairButtonsFollowTheMatchedList)
{
    // The settings are written straight to the table before the dialog is built, with column
    // names, and in the second row table names too, in a case other than the reports' own.
    world.sys->Exec(
        QStringLiteral("INSERT INTO ImportSet VALUES (2026, 1, 'ry2026', ?, 2026, 2, 'ryb2026', ?)"),
        {QStringLiteral("XM"), QStringLiteral("xm")});
    world.sys->Exec(
        QStringLiteral("INSERT INTO ImportSet VALUES (2026, 1, 'RY2026', ?, 2026, 2, 'RYB2026', ?)"),
        {QStringLiteral("jbgz"), QStringLiteral("JBGZ")});
    TFrmImportData d(world.home.session());
    d.FReportId = QString::number(world.list.id);
    d.FTableName = QStringLiteral("ry2026");
    d.show();
    ASSERT_EQ(Texts(d.lbConnField), (QStringList{"姓名<=>姓名", "基本工资<=>基本工资"}))
        << "stored names are matched whatever their case";
    // Two pairs, none chosen: both moves are open.
    EXPECT_TRUE(d.SBtnUp->isEnabled());
    EXPECT_TRUE(d.SBtnDown->isEnabled());
    ClickEntry(d.lbConnField, QStringLiteral("姓名<=>姓名"));
    EXPECT_FALSE(d.SBtnUp->isEnabled());
    EXPECT_TRUE(d.SBtnDown->isEnabled());
    // The selection moves along with the pair, so the current row becomes 1 and the buttons swap:
    // the last pair can only go up.
    Click(d.SBtnDown);
    EXPECT_EQ(d.lbConnField->currentRow(), 1);
    EXPECT_TRUE(d.SBtnUp->isEnabled());
    EXPECT_FALSE(d.SBtnDown->isEnabled());
    Click(d.SBtnUp);
    EXPECT_EQ(d.lbConnField->currentRow(), 0);
    // The button stays enabled without a selection; clicking it must give a message and leave both
    // pairs in place.
    d.lbConnField->setCurrentRow(-1);
    Click(d.SBtnLeft);
    EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("请选择要取消的已匹配字段！"));
    EXPECT_EQ(d.lbConnField->count(), 2);
    EXPECT_FALSE(d.SBtnAllRight->isVisible());
}

TEST_F(ImportSettingsTest, TheDesignerOpensTheSameDialogOnceTheProgramWiresItIn)
{
    // The login comes before the forms are built on the session.
    world.home.loginAs(QStringLiteral("admin"));
    {
        TfrmReportTemplate alone(world.home.session());
        alone.resize(1400, 900);
        alone.show();
        EXPECT_FALSE(alone.tBtnSetImport->isVisible()) << "without the program the button stays hidden";
        EXPECT_TRUE(alone.BtnPreview->isVisible());
    }
    // Creating the main form is enough to wire the button in; it is not shown. It has to exist
    // before the designer that is checked below, and it outlives it.
    TFrmMain main(world.home.session());
    TfrmReportTemplate designer(world.home.session());
    designer.resize(1400, 900);
    designer.show();
    ASSERT_TRUE(designer.tBtnSetImport->isVisible());
    QTreeWidgetItem *node = nullptr;
    // Only a node with a parent counts, so a top-level entry is not taken for the report.
    for (QTreeWidgetItemIterator it(designer.TVReport); *it; ++it)
        if (const TNodeData *data = NodeData(*it); data && (*it)->parent() && data->Value(6) == "ry")
            node = *it;
    ASSERT_NE(node, nullptr);
    ClickItem(designer.TVReport, node);
    // The designer's tools that the program does not offer stay off its bars.
    ASSERT_TRUE(designer.findChild<QToolButton *>(QStringLiteral("TB_Find"))->isVisible());
    for (const char *name : {"TB_Undo", "TB_Redo", "TB_FormatSheetSize", "TB_FormulaCalculateAll"})
        EXPECT_FALSE(designer.findChild<QToolButton *>(QString::fromLatin1(name))->isVisible()) << name;
    bool reached = false;
    OnDialog<TFrmImportData>([&](TFrmImportData *d) {
        reached = true;
        // The dialog must receive the report chosen in the tree, under the same table name and id
        // as from the entry window.
        EXPECT_EQ(d->FTableName, QStringLiteral("ry2026"));
        EXPECT_EQ(d->FReportId, QString::number(world.list.id));
        EXPECT_EQ(Texts(d->lbThisRpt), kAllColumns);
        Click(d->bbtnCancel);
    });
    Click(designer.tBtnSetImport);
    EXPECT_TRUE(reached);
}

} // namespace
