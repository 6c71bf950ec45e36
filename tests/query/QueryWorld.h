#pragma once

// The data-entry fixture's year (budget) seen from the query window: a
// department 001 above the two units, a third unit of type 02, and stored
// rows of the fixed report "gz" and the list report "ry" for them.

#include "../entry/EntryFixture.h"
#include "../units/WidgetDriver.h"

#include "platform/sheet/TCell5.h"
#include "query/SavedQuery.h"
#include "query/UntQueryM.h"
#include "units/UntSelUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

class QueryWorld : public EntryWorld
{
public:
    explicit QueryWorld(int budgetType = 0) : EntryWorld(budgetType)
    {
        sysDb()->Exec(
            QStringLiteral("INSERT INTO Unit (CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, "
                           "UnitTypeName, UnitCode, ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, "
                           "IsAtBJ, ProCode) VALUES (?, 1, '001', '财政部', '01', '行政单位', '001', '', "
                           "1, 0, 1, '财政部', '财政部', 1, '')"),
            {home.session().Year});
        dept = int(sysDb()->LastInsertId());
        third = addUnit(QStringLiteral("001003"), QStringLiteral("事业单位甲"), true, QStringLiteral("02"));
        sysDb()->Exec(QStringLiteral("UPDATE Unit SET LinkPerson='李四' WHERE ID=?"), {outside});

        // gz: rows 4 (工资) and 5 (津贴) of each unit: amount je, count rs.
        addFixedRows(inside, QStringLiteral("001001"), {{100.25, 3}, {50.5, 1}});
        addFixedRows(outside, QStringLiteral("001002"), {{200, 4}, {20.1, 2}});
        addFixedRows(third, QStringLiteral("001003"), {{1000, 10}, {1, 1}});

        addListRow(inside, 1, QStringLiteral("王一"), 1000, 100);
        addListRow(inside, 2, QStringLiteral("O'Brien"), 2000.555, 200);
        addListRow(outside, 1, QStringLiteral("张三"), 3000, 300);
        yearDb()->Exec(QStringLiteral(
            "UPDATE ry2026 SET UnitCode=(SELECT UnitCode FROM Unit WHERE Unit.ID=ry2026.UnitId)"));
    }

    struct FixedValues {
        double amount;
        int count;
    };
    void addFixedRows(int unitId, const QString &code, const QList<FixedValues> &values)
    {
        const QStringList captions{QStringLiteral("工资"), QStringLiteral("津贴")};
        int row = 4;
        double amount = 0;
        int count = 0;
        for (const FixedValues &v : values) {
            yearDb()->Exec(
                QStringLiteral("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, "
                               "xh, je, rs) VALUES (?, ?, 0, 0, ?, ?, '', ?, ?)"),
                {unitId, code, row, captions.value(row - 4), v.amount, v.count});
            ++row;
            amount += v.amount;
            count += v.count;
        }
        yearDb()->Exec(
            QStringLiteral("INSERT INTO gz2026 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, xh, "
                           "je, rs) VALUES (?, ?, 0, 0, 6, '合计', '', ?, ?)"),
            {unitId, code, amount, count});
    }

    // An applied report of the fixture's kind under caption (its table is caption + year).
    int addApplied(const QString &caption, bool list, bool output)
    {
        const int id = list ? entryfixture::AddListReport(home.session(), conn, caption).id
                            : fixture::AddFixedReport(home.session(), conn, caption).id;
        TCell5 cell;
        QString error;
        if (!ApplyReport(id, cell, ReportSheetFileName(2026, type, id), conn, &error))
            ADD_FAILURE() << error.toStdString();
        yearDb()->Exec(QStringLiteral("UPDATE ReportM SET RepNum=Id, AdaptScope=? WHERE Id=?"),
                       {output ? 1 : 0, id});
        return id;
    }

    QString reportText(int reportId) const
    {
        return QString::number(reportId) + u' ' +
               yearDb()
                   ->Value(QStringLiteral("SELECT ShowStr FROM ReportM WHERE Id=?"), {reportId})
                   .toString();
    }

    // The year's database of the world's budget type, and the system database.
    TConnection yearDb() const { return home.session().YearDb(); }
    TConnection sysDb() const { return home.session().SystemDb; }

    // The login of the world, with the code rule the test has set.
    TSession session() const
    {
        TSession s = home.session();
        s.CodeLevels = codeLevels;
        return s;
    }

    int dept = 0, third = 0;
    QString codeLevels; // unit code rule of the login
};

// The query window as the main window embeds it, worked through its controls.
class QueryWindow
{
public:
    explicit QueryWindow(QueryWorld &world) : world(world)
    {
        form.resize(1200, 800);
        form.show();
    }

    TCell5 &cell() { return *form.CellQueryM->cell(); }

    void chooseReport(int reportId) { ASSERT_TRUE(ChooseInCombo(form.cbReport, world.reportText(reportId))); }

    // Clicks "..." and chooses the unit in the picker as a user does.
    void pickUnit(const QString &code)
    {
        bool chosen = false;
        QTimer::singleShot(0, [&] {
            auto *picker = qobject_cast<TFrmSelUnit *>(QApplication::activeModalWidget());
            ASSERT_NE(picker, nullptr);
            QTreeWidgetItem *item = UnitItem(picker->tvUnit, code);
            ASSERT_NE(item, nullptr) << code.toStdString();
            ClickItem(picker->tvUnit, item);
            QTest::mouseClick(picker->bbOk, Qt::LeftButton);
            chosen = true;
        });
        QTest::mouseClick(form.bbSelUnit, Qt::LeftButton);
        EXPECT_TRUE(chosen);
    }

    void clickNode(const QString &code)
    {
        QTreeWidgetItem *item = UnitItem(form.tvQryUnit, code);
        ASSERT_NE(item, nullptr) << code.toStdString();
        ClickItem(form.tvQryUnit, item);
    }

    void query() { QTest::mouseClick(form.tBtnQuery, Qt::LeftButton); }

    QString text(int col, int row) { return cell().GetCellString(col, row, 0); }
    double number(int col, int row) { return cell().GetCellDouble(col, row, 0); }

    QueryWorld &world;
    TFrmQueryM form{world.session()};
};
