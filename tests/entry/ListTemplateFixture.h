#pragma once

// The list template of the data-entry tests and benchmarks, written into the
// template tables as the designer saves it.

#include "tests/templates/TemplateFixture.h"

namespace entryfixture
{
// List template "ry": head rows 1-2, design row 3, tail rows 4-5.
// Columns: 1 xh serial (auto number), 2 xm name, 3 sfzh ID number,
// 4 zw duty (quotes Duty), 5 jbgz amount, 6 jt amount, 7 hj = jbgz + jt
// (total column), 8 sfzz yes/no, 9 csrq date (yyyy-mm-dd). A total row
// captioned in column 2.
struct ListReport {
    int id = 0;
    int colBase = 0, colAllowance = 0, colTotal = 0;
};

inline ListReport AddListReport(const TSession &session, TConnection conn,
                                const QString &caption = QStringLiteral("ry"))
{
    using namespace fixture;
    ListReport r;
    r.id = AddReport(session, conn, caption, QStringLiteral("人员情况表"), 1, 3, 4, 6, 10);
    AddHeadTail(conn, r.id, {true, 1, 1, 8, 1, {}, true, {}, {}, 2});
    AddHeadTail(conn, r.id, {false, 1, 4, 2, 4, QStringLiteral("备注"), false, {}, QStringLiteral("3"), 2});
    AddColumn(conn, r.id, {QStringLiteral("xh"), 5, 1, QStringLiteral("序号")});
    AddColumn(conn, r.id, {QStringLiteral("xm"), 2, 2, QStringLiteral("姓名"), 20});
    AddColumn(conn, r.id, {QStringLiteral("sfzh"), 2, 3, QStringLiteral("身份证号"), 19, 0, false, true});
    const int duty = AddColumn(conn, r.id, {QStringLiteral("zw"), 2, 4, QStringLiteral("职务"), 20});
    r.colBase = AddColumn(conn, r.id, {QStringLiteral("jbgz"), 4, 5, QStringLiteral("基本工资")});
    r.colAllowance = AddColumn(conn, r.id, {QStringLiteral("jt"), 3, 6, QStringLiteral("津贴")});
    r.colTotal = AddColumn(
        conn, r.id, {QStringLiteral("hj"), 4, 7, QStringLiteral("合计"), 0, 0, false, false, false, true});
    AddColumn(conn, r.id, {QStringLiteral("sfzz"), 6, 8, QStringLiteral("是否在职")});
    AddColumn(conn, r.id, {QStringLiteral("csrq"), 7, 9, QStringLiteral("出生日期"), 0, 22});
    AddColumnTerm(conn, r.id, r.colTotal, 1, r.colBase, QStringLiteral("+"));
    AddColumnTerm(conn, r.id, r.colTotal, 2, r.colAllowance, {});
    Exec(conn, QStringLiteral("UPDATE ReportCol SET IsQuate=1 WHERE Id=?"), {duty});
    Exec(conn, QStringLiteral("UPDATE ReportCol SET IsTotal=1 WHERE Id IN (?, ?)"), {r.colBase, r.colTotal});
    Exec(conn,
         QStringLiteral("INSERT INTO ReportQuate (ColId, ReportId, TableName, FName) VALUES (?, ?, ?, ?)"),
         {duty, r.id, QStringLiteral("Duty"), QStringLiteral("D_Name")});
    Exec(conn, QStringLiteral("UPDATE ReportM SET TotalType=1, TotalShowCol=2 WHERE Id=?"), {r.id});
    return r;
}
} // namespace entryfixture
