// Data entry reached from the main window, and the main window's switch
// check reading the window's edit state.

#include "EntryFixture.h"

#include "app/UntMain.h"
#include "units/UntSelUnit.h"

#include <QAction>
#include <QToolButton>

namespace
{
// The click runs the whole way from the tool button through the unit choice to an open form, then
// checks that a form in edit state can veto closing the program.
TEST(MainWindowEntry, PickedUnitOpensAndUnsavedEntriesHoldTheProgram)
{
    EntryWorld world;
    world.home.loginAs("user");
    TFrmMain main(world.home.session());
    // Replaces the unit choice before the click that asks for it. It hands back world.outside,
    // hence the 001002 expected in edtUnit.
    main.PickUnits = [&](bool) {
        const TEntryUnit unit = world.unit(world.outside);
        return std::optional<TUnitChoices>(
            {{unit.Id.toInt(), unit.Code, unit.Name, unit.TypeCode, unit.AtBJ}});
    };
    main.show();
    main.ToolButton("tBtnBuildReport")->click();
    auto *form = qobject_cast<TfrmBuildReport *>(CurrentChildForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->edtUnit->text(), "001002 京外单位");
    EXPECT_EQ(main.StatusText(3), "当前功能:数据录入 [京外单位]");
    EXPECT_EQ(main.CurrentFunction(), 2);

    QTest::mouseClick(form->tbEdit, Qt::LeftButton);
    ASSERT_EQ(form->EditState(), kEditingRows);
    // A single No is queued for main.close(). The question about unsaved data must come first and
    // stop the close there, so the question about leaving the program is not reached.
    ScriptedAnswerer &messages = world.home.messages();
    messages.queueYesNo(false);
    main.close();
    EXPECT_TRUE(messages.contains("数据可能未保存！是否切换窗体？"));
    EXPECT_FALSE(messages.contains("确定要退出系统吗？")) << "No keeps the program and the entries";
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(CurrentChildForm(), form);

    // The form is still editing, so closing it needs a Yes; it is gone before main and world are
    // destroyed.
    messages.queueYesNo(true);
    main.CloseCurrentChild();
    main.hide();
}
TEST(MainWindowEntry, DataSummaryOpensTheSummaryOfTheTickedUnits)
{
    EntryWorld world;
    world.home.loginAs("user");
    world.db->Exec("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, je, rs) "
                   "VALUES (?, '001001', 0, 0, 4, '', '', 10.5, 1), (?, '001002', 0, 0, 4, '', '', 20, 2)",
                   {world.inside, world.outside});
    TFrmMain main(world.home.session());
    // Starts false, so the check below also fails if the picker is not called at all.
    bool summaryPicker = false;
    main.PickUnits = [&](bool summary) {
        summaryPicker = summary;
        TUnitChoices chosen;
        for (int id : {world.inside, world.outside}) {
            const TEntryUnit unit = world.unit(id);
            chosen << TUnitChoice{id, unit.Code, unit.Name, unit.TypeCode, QString()};
        }
        return std::optional<TUnitChoices>(chosen);
    };
    main.show();
    main.Action("MeuSumReport")->trigger();
    EXPECT_TRUE(summaryPicker);
    auto *form = qobject_cast<TfrmBuildReport *>(CurrentChildForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Sheet().FSumMode, 1);
    EXPECT_EQ(form->windowTitle(), "数据汇总");
    EXPECT_EQ(form->edtUnit->text(), "机关本级,京外单位");
    EXPECT_EQ(form->Sheet().FUnitCodes, (QStringList{"001001", "001002"}));
    // Column 3 of row 4 adds je over both units: 10.5 + 20 = 30.5.
    EXPECT_DOUBLE_EQ(form->CllReport->cell()->GetCellDouble(3, 4), 30.5);
    EXPECT_EQ(main.CurrentFunction(), 0);
    main.CloseCurrentChild();
    main.hide();
}
} // namespace
