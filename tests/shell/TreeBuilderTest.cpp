/*
 * Checks how rows of the Unit and Years tables become a QTreeWidget. The fixture gives each test
 * its own home folder with year 2026 and an empty tree; AddUnit writes rows to the shared system
 * database, FillTreeFromTable reads them back, and Outline flattens the result to indented lines,
 * so that one list comparison covers captions, order and parents at once. The rows must be written
 * before the fill, since the tree is a copy taken at that moment.
 */
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/TreeBuilderWidget.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

class TreeBuilderTest : public ::testing::Test
{
protected:
    // The year has to exist first: the unit rows are written for 2026, and the year-node test
    // expects exactly this one year in the tree.
    void SetUp() override { home.createYear(2026); }
    // The level goes to IDClass as given and is not derived from the code, so the caller keeps the
    // two in step: three digits per level, which makes 001001 level 2 and 001001001 level 3.
    void AddUnit(const QString &code, const QString &name, int level, bool isDept = false)
    {
        home.session().SystemDb->Exec(
            "insert into Unit(CurYear, UnitCode, Name, IDClass, IsDept, IsAtBJ, UnitTypeCode) "
            "values(2026,?,?,?,?,1,'01')",
            {code, name, level, isDept ? 1 : 0});
    }
    // Captions of the tree, indented by depth below the root.
    static QStringList Outline(QTreeWidget &tree)
    {
        QStringList lines;
        // A std::function rather than a plain lambda, because the body calls itself by name. A
        // parent's line is written before those of its children; an item at depth 2, such as
        // 001001 below 001, gets four spaces.
        std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *item, int depth) {
            lines << QString(depth * 2, ' ') + item->text(0);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            walk(tree.topLevelItem(i), 0);
        return lines;
    }
    TestHome home;
    QTreeWidget tree;
};

TEST_F(TreeBuilderTest, UnitsHangUnderTheirParentsWithCodeAndName)
{
    // 002 is inserted before 001, so an outline that starts with 001 shows that the order comes
    // from the fill and not from the order of insertion.
    AddUnit("002", QStringLiteral("乙部"), 1, true);
    AddUnit("001", QStringLiteral("甲部"), 1, true);
    AddUnit("001001", QStringLiteral("甲司"), 2);
    AddUnit("001001001", QStringLiteral("甲处"), 3);
    AddUnit("002001", QStringLiteral("乙司"), 2);
    FillTreeFromTable(&tree, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", home.session().SystemDb, false,
                      false, {2026});
    EXPECT_EQ(Outline(tree),
              (QStringList{QStringLiteral("预算单位"), QStringLiteral("  001 甲部"),
                           QStringLiteral("    001001 甲司"), QStringLiteral("      001001001 甲处"),
                           QStringLiteral("  002 乙部"), QStringLiteral("    002001 乙司")}));
    QTreeWidgetItem *root = tree.topLevelItem(0);
    // With units below it the root is opened and made current; the test of the empty table pins
    // the opposite case.
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(tree.currentItem(), root);
    EXPECT_EQ(NodeData(root)->FValues.size(), 13);
    const TNodeData *dept = NodeData(root->child(0));
    // Node values are read by position, so moving a column breaks these checks. Flags arrive as
    // words, not digits: 001 was inserted with IsDept 1 and has True at position 9, its child
    // 001001 with 0 and has False.
    EXPECT_EQ(dept->Value(3), "001");
    EXPECT_EQ(dept->Value(4), QStringLiteral("甲部"));
    EXPECT_EQ(dept->Value(9), "True");
    EXPECT_EQ(dept->Value(10), "1");
    EXPECT_EQ(dept->Value(11), "True");
    EXPECT_EQ(NodeData(root->child(0)->child(0))->Value(9), "False");

    // Level 2 and deeper only: level-2 units hang directly under the root.
    FillTreeFromTable(&tree, 2, 2, 1, "R", QString(), home.session().SystemDb, false, false);
    // The same tree is filled a second time, and the exact outline also proves that the nodes of
    // the first fill are gone.
    EXPECT_EQ(Outline(tree),
              (QStringList{"R", QStringLiteral("  001001 甲司"), QStringLiteral("    001001001 甲处"),
                           QStringLiteral("  002001 乙司")}));
}

TEST_F(TreeBuilderTest, EmptyTableGivesOnlyTheRootNeitherExpandedNorSelected)
{
    FillTreeFromTable(&tree, 2, 1, 1, "R", QString(), home.session().SystemDb, false, false);
    // An assertion that ends the test, since the lines below dereference the root item.
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->childCount(), 0);
    EXPECT_FALSE(tree.topLevelItem(0)->isExpanded());
    EXPECT_EQ(tree.currentItem(), nullptr);
}

TEST_F(TreeBuilderTest, YearNodesCarryTheSuffixAndRawStatementsAreUsedAsGiven)
{
    FillTreeFromTable(&tree, 0, 1, 1, QStringLiteral("年度"), QString(), home.session().SystemDb, false,
                      false);
    // A year's caption is its code followed by its name, and the name is the year with the suffix.
    EXPECT_EQ(Outline(tree), (QStringList{QStringLiteral("年度"), QStringLiteral("  2026 2026年")}));

    AddUnit("001", "A", 1);
    AddUnit("001001", "B", 2);
    // The statement replaces the filter. Unit 001 exists but is not in the result, so the level-2
    // unit 001001 hangs directly under the root.
    FillTreeFromTable(&tree, 2, 1, 1, "R", "select * from Unit where UnitCode='001001'",
                      home.session().SystemDb, true, true);
    EXPECT_EQ(Outline(tree), (QStringList{"R", "  001001 B"}));
    EXPECT_EQ(tree.selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST_F(TreeBuilderTest, BadFilterReachesTheCaller)
{
    // The unknown column makes the SQL fail, and the error must come out of the fill as an
    // AppError instead of ending as an empty tree.
    EXPECT_THROW(
        FillTreeFromTable(&tree, 2, 1, 1, "R", "NoSuchColumn=1", home.session().SystemDb, false, false),
        AppError);
}

// A unit whose parent row is missing hangs under its nearest existing
// ancestor, or under the root; never under an unrelated unit that came
// before it.
TEST_F(TreeBuilderTest, OrphansHangUnderTheirNearestAncestorOrTheRoot)
{
    AddUnit("001", QStringLiteral("甲部"), 1, true);
    AddUnit("001001", QStringLiteral("甲司"), 2);
    AddUnit("001001001", QStringLiteral("甲处"), 3);
    AddUnit("001002001001", QStringLiteral("缺司缺处之科"), 4); // 001002 and 001002001 missing
    AddUnit("002001", QStringLiteral("缺部之司"), 2);           // 002 missing
    AddUnit("002001001", QStringLiteral("缺部之处"), 3);
    FillTreeFromTable(&tree, 2, 1, 1, "R", "CurYear=?", home.session().SystemDb, false, false, {2026});
    // In code order 001002001001 follows 001001001, yet it must not land there. Cutting three
    // digits at a time gives 001002001 and 001002, both missing, then 001, so it stands beside
    // 001001. 002001 finds no ancestor and goes under the root, but still takes 002001001 as its
    // child.
    EXPECT_EQ(
        Outline(tree),
        (QStringList{"R", QStringLiteral("  001 甲部"), QStringLiteral("    001001 甲司"),
                     QStringLiteral("      001001001 甲处"), QStringLiteral("    001002001001 缺司缺处之科"),
                     QStringLiteral("  002001 缺部之司"), QStringLiteral("    002001001 缺部之处")}));
}

// A tree of a file that no connection has open is read on a connection of
// the builder's own: the scratch connection stays as it was.
TEST_F(TreeBuilderTest, AFileOfItsOwnLeavesTheSharedConnectionsAlone)
{
    const QString other = home.file(QStringLiteral("other.mdb"));
    ASSERT_TRUE(QFile::copy(home.file(kSystemDbName), other));
    {
        // The block ends the writer's life before the fill, which needs a file that no connection
        // holds open.
        TDatabase writer;
        ASSERT_TRUE(writer.Open(other));
        // This unit exists in the copy alone, so seeing 009 in the tree proves that the other file
        // was read and not the system database.
        writer.Exec("insert into Unit(CurYear, UnitCode, Name, IDClass) values(2026, '009', 'X', 1)");
    }
    TDatabases &databases = home.databases();
    // The scratch connection is put on a known file first; had the builder borrowed it, its file
    // name would have changed.
    ASSERT_TRUE(databases.ConnectDatabase(home.file(QStringLiteral("2026J_Querrin.mdb")), "admin",
                                          databases.ADOConn_tmp));
    FillTreeFromTable(&tree, 2, 1, 1, "R", "CurYear=?", other, false, false, {2026});
    EXPECT_EQ(Outline(tree), (QStringList{"R", "  009 X"}));
    EXPECT_TRUE(databases.ADOConn_tmp.FileName().endsWith(QStringLiteral("2026J_Querrin.mdb")));
    EXPECT_EQ(databases.OfFile(other), nullptr);
}

} // namespace
