#pragma once

// A business year with a fixed-row report ("gz"), a list report ("ry") and
// a cover ("fm"), all applied in the budget (or final-accounts) database,
// units to enter data for, and hands to drive the data-entry window.

#include "../support/QStringPrinter.h"
#include "../support/TestHome.h"
#include "ListTemplateFixture.h"

#include "core/Database.h"
#include "core/Session.h"
#include "core/TreeBuilderWidget.h"
#include "entry/UntBuildReport.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

// The fixed columns of the list "gz2026", as the tests read its rows back.
inline const QStringList kFixedColumns{"RowNum", "xm", "je", "rs"};

class EntryWorld
{
public:
    explicit EntryWorld(int budgetType = 0)
        : type(budgetType == 0 ? TBudgetType::Budget : TBudgetType::FinalAccounts)
    {
        home.createYear(2026, budgetType);
        db = home.session().YearDb();
        conn = db;
        sys = home.session().SystemDb;
        sys->Exec(QStringLiteral("INSERT INTO Dept (dept_code, dept_name) VALUES ('001', '财政部')"), {});
        for (const char *duty : {"处长", "科长"})
            sys->Exec(QStringLiteral("INSERT INTO Duty (D_Name, IsSys) VALUES (?, 1)"),
                      {QString::fromUtf8(duty)});
        fixed = fixture::AddFixedReport(home.session(), conn);
        list = entryfixture::AddListReport(home.session(), conn);
        cover = fixture::AddCoverReport(home.session(), conn);
        TCell5 cell;
        for (int id : {fixed.id, list.id, cover}) {
            QString error;
            if (!ApplyReport(id, cell, ReportSheetFileName(2026, type, id), conn, &error))
                throw std::runtime_error(error.toStdString());
        }
        db->Exec(QStringLiteral("UPDATE ReportM SET RepNum=Id"));
        inside = addUnit(QStringLiteral("001001"), QStringLiteral("机关本级"), true);
        outside = addUnit(QStringLiteral("001002"), QStringLiteral("京外单位"), false);
    }

    int addUnit(const QString &code, const QString &name, bool atBJ,
                const QString &type = QStringLiteral("01"))
    {
        sys->Exec(
            QStringLiteral("INSERT INTO Unit (CurYear, Dept_id, Dept_Code, Dept_Name, UnitTypeCode, "
                           "UnitTypeName, UnitCode, ParenCode, IsDept, IsLeaf, IDClass, Name, Benelux, "
                           "IsAtBJ, ProCode, LinkPerson) VALUES (?, 1, '001', '财政部', ?, '行政单位', ?, "
                           "'001', 0, 1, 2, ?, ?, ?, '', '张三')"),
            {home.session().Year, type, code, name, name, atBJ ? 1 : 0});
        return int(sys->LastInsertId());
    }

    TEntryUnit unit(int id) const
    {
        const QVariant code = sys->Value(QStringLiteral("SELECT UnitCode FROM Unit WHERE ID=?"), {id});
        const QVariant name = sys->Value(QStringLiteral("SELECT Name FROM Unit WHERE ID=?"), {id});
        const QVariant atBJ = sys->Value(QStringLiteral("SELECT IsAtBJ FROM Unit WHERE ID=?"), {id});
        return {QString::number(id), code.toString(), name.toString(), QStringLiteral("01"),
                atBJ.toInt() ? QStringLiteral("True") : QStringLiteral("False")};
    }

    QString table(const QString &caption) const { return caption + QStringLiteral("2026"); }

    // Adds a stored row of the list report.
    void addListRow(int unitId, int serial, const QString &name, double base, double allowance,
                    const QString &duty = QStringLiteral("处长"), const QString &id = QString())
    {
        db->Exec(
            QStringLiteral("INSERT INTO ry2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, "
                           "jbgz, jt, hj, sfzz, csrq) VALUES (?, '', 0, 0, ?, ?, ?, ?, ?, ?, ?, 1, "
                           "'1980-01-02')"),
            {unitId, serial, name, id, duty, base, allowance, base + allowance});
    }

    // Rows of a data table of a unit as "col=value" texts, in Id order.
    QStringList rows(const QString &tableName, int unitId, const QStringList &columns) const
    {
        TAdoQuery q(db);
        q.Open(
            QStringLiteral("SELECT %1 FROM %2 WHERE UnitId=? ORDER BY Id").arg(columns.join(','), tableName),
            {unitId});
        QStringList out;
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList values;
            for (int i = 0; i < columns.size(); ++i)
                values << q.Fields(i).toString();
            out << values.join('|');
        }
        return out;
    }

    TestHome home;
    // The stored budget type of the year's reports (what the template
    // fixtures take), and the year's and the system database.
    TBudgetType type;
    TConnection conn; // the year's database of type
    TConnection db;
    TConnection sys;
    fixture::FixedReport fixed;
    entryfixture::ListReport list;
    int cover = 0;
    int inside = 0, outside = 0;
};

// The data-entry window shown for a unit, driven through its controls.
class EntryWindow
{
public:
    EntryWindow(EntryWorld &world, int unitId) : world(world), form(world.home.session())
    {
        form.FPickedUnit = world.unit(unitId);
        form.resize(1200, 800);
        form.show();
        grid = form.CllReport->findChild<QAbstractScrollArea *>(QStringLiteral("SheetGrid"));
    }

    TCell5 &cell() { return *form.CllReport->cell(); }

    QTreeWidgetItem *reportItem(const QString &caption)
    {
        QTreeWidgetItem *root = form.tvReport->topLevelItem(0);
        for (int i = 0; root && i < root->childCount(); ++i)
            if (NodeData(root->child(i))->Value(kRepNodeCaption) == caption)
                return root->child(i);
        return nullptr;
    }

    // Clicks a report in the tree as a user does.
    void openReport(const QString &caption)
    {
        QTreeWidgetItem *item = reportItem(caption);
        ASSERT_NE(item, nullptr) << caption.toStdString();
        const QRect rect = form.tvReport->visualItemRect(item);
        QTest::mouseClick(form.tvReport->viewport(), Qt::LeftButton, {}, rect.center());
    }

    void click(QToolButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    QLineEdit *editor() const { return qobject_cast<QLineEdit *>(form.CllReport->editor()); }

    // Types text into (col, row): the first key opens the editor, Enter closes it.
    void type(int col, int row, const QString &text)
    {
        cell().SetCurrentCell(col, row);
        cell().SelectRange(col, row, col, row);
        QTest::keyClick(grid, Qt::Key_F2);
        ASSERT_NE(editor(), nullptr) << "cell " << col << "," << row << " did not open";
        editor()->selectAll();
        editor()->insert(text);
        QTest::keyClick(editor(), Qt::Key_Return);
    }

    EntryWorld &world;
    TfrmBuildReport form;
    QAbstractScrollArea *grid = nullptr;
};
