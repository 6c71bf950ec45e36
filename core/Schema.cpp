/*
 * Defines the tables of the system and the yearly databases as data, and creates or upgrades
 * SQLite files from those definitions. The two build functions fill a DatabaseSchema once, behind
 * SystemSchema and YearlySchema. CreateDatabaseFile writes a new file from the whole definition
 * and stamps it with the latest version without running a step. UpgradeToSchema compares the
 * version stored in an existing file with the definition's and runs the steps above it in order,
 * mostly AddDefinitionOf, which adds what carries the step's number. Both work in one transaction,
 * so a file's version and its contents change together.
 */
#include "core/Schema.h"
#include "core/Database.h"
#include "platform/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// Column type shorthands. Jet compared text without case, so text columns do
// too; yes/no columns hold 0/1.
namespace
{
// AUTOINCREMENT keeps SQLite from giving a deleted row's number to a new one. Other tables refer
// to these numbers in plain integer columns such as ReportId and ColId, without foreign keys, so a
// reused number would tie leftover rows to the wrong report.
const QString kCounter = QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
const QString kInt = QStringLiteral("INTEGER");
const QString kReal = QStringLiteral("REAL");
// NOCASE folds the 26 ASCII letters only, and an index on the column follows it: in the UNIQUE
// name column of Users, Admin and admin are the same name.
const QString kText = QStringLiteral("TEXT COLLATE NOCASE");
// The default is part of the rule: SQLite refuses to add a NOT NULL column to an existing table
// unless it has a default that is not null, and AddDefinitionOf adds columns that way.
const QString kYesNo = QStringLiteral("INTEGER NOT NULL DEFAULT 0");

// SQLite reads VARCHAR(n) as text affinity and does not enforce n, so a longer text is stored
// whole; a limit has to be kept by whoever writes the value.
QString varchar(int n)
{
    return QStringLiteral("VARCHAR(%1) COLLATE NOCASE").arg(n);
}

// The columns made here carry no version of their own, only the default of ColumnDef. A column
// added to a released table in a later step has to be written as a full ColumnDef with its
// version, as RelationNext is in TotalAnalyse_Con.
QList<ColumnDef> Cols(std::initializer_list<std::pair<const char *, QString>> list)
{
    QList<ColumnDef> result;
    for (const auto &c : list)
        result << ColumnDef{QString::fromLatin1(c.first), c.second};
    return result;
}

// Column groups that several tables carry in the same order.

// A report column picked by a saved query or analysis.
QList<ColumnDef> PickedColumn()
{
    return Cols({{"ColField", varchar(50)}, {"ColName", varchar(255)}, {"RowNum", kInt}});
}

// One term of a saved condition, without its connector: the query and the
// analysis tables name that column differently.
QList<ColumnDef> ConditionTerm()
{
    return Cols({{"Relation", varchar(10)}, {"ConditionValue", varchar(255)}});
}

// The reference or the gathered column of an analysis, with its bounds.
QList<ColumnDef> AnalyseAxis(const QString &prefix)
{
    // With the prefix Refer this yields ReferCol, ReferColName, ReferMax, ReferMin and ReferLevel,
    // in that order; the bounds are declared as text, the level as an integer.
    QList<ColumnDef> result;
    for (const char *suffix : {"Col", "ColName", "Max", "Min"})
        result << ColumnDef{prefix + QString::fromLatin1(suffix), varchar(50)};
    result << ColumnDef{prefix + QStringLiteral("Level"), kInt};
    return result;
}

// Text style of a head/tail cell or a report column.
QList<ColumnDef> TextStyle()
{
    return Cols({{"Font", kInt + QStringLiteral(" DEFAULT 0")},
                 {"FontStyle", kInt + QStringLiteral(" DEFAULT 0")},
                 {"FontSize", kReal + QStringLiteral(" DEFAULT 10")},
                 {"Align", kInt + QStringLiteral(" DEFAULT 0")}});
}

// A change to a released definition takes two parts: the new table, column or index with its
// version number, and a step of that number at the end of the list. Without the step, new files
// would have the addition and older ones would not, because AddDefinitionOf would never be called
// with that number.
DatabaseSchema buildSystemSchema()
{
    DatabaseSchema s;
    s.fileName = QStringLiteral("System_Querrin.mdb");
    // UpgradeToSchema runs these in list order and the last one gives the schema's version, so the
    // numbers have to rise.
    s.steps = {
        // Files from before versions were recorded get whatever they lack
        // of the first one.
        {1, AddDefinitionOf},
        // Saved analyses keep their connector in RelationNext.
        {2, AddDefinitionOf},
        // Saved query definitions are looked up by year and name, their rows
        // by definition.
        {3, AddDefinitionOf},
        // The list of provinces that units pick from; the login fills it.
        {4, AddDefinitionOf},
    };

    // Users has to stay first: IsOurDatabase knows a system file by the first table of this list.
    // The rows are inserted when the table is created, so an existing Users table keeps its own.
    // Each row gives its values in the order of the column names before it; ID is left out and
    // SQLite numbers the rows.
    s.tables << TableDef{QStringLiteral("Users"),
                         {{QStringLiteral("ID"), kCounter},
                          {QStringLiteral("Name"), varchar(50) + QStringLiteral(" NOT NULL UNIQUE")},
                          {QStringLiteral("Pass"), QStringLiteral("TEXT NOT NULL DEFAULT ''")},
                          {QStringLiteral("User_identity"), varchar(20)}},
                         {},
                         {},
                         {QStringLiteral("Name"), QStringLiteral("Pass"), QStringLiteral("User_identity")},
                         {{QStringLiteral("admin"), QString(), QStringLiteral("ADMIN")},
                          {QStringLiteral("user"), QString(), QStringLiteral("USER")}}};

    // The 4 at the end is the version that brought the table: steps 1 to 3 pass over it and step 4
    // creates it where it is missing.
    s.tables << TableDef{QStringLiteral("Province"),
                         {{QStringLiteral("ProCode"), varchar(10) + QStringLiteral(" PRIMARY KEY")},
                          {QStringLiteral("ProName"), varchar(50) + QStringLiteral(" NOT NULL")}},
                         {},
                         {},
                         {},
                         {},
                         4};

    s.tables << TableDef{QStringLiteral("Years"),
                         {{QStringLiteral("ID"), kCounter},
                          {QStringLiteral("CurYear"), kInt},
                          {QStringLiteral("Path"), varchar(255)}}};

    s.tables << TableDef{QStringLiteral("OperationDatabase"),
                         {{QStringLiteral("CurYear"), kInt},
                          {QStringLiteral("DataType"), kInt},
                          {QStringLiteral("DataPath"), varchar(255)}}};

    s.tables << TableDef{
        QStringLiteral("Options"),
        {{QStringLiteral("Sys_Code"), varchar(2) + QStringLiteral(" PRIMARY KEY")},
         {QStringLiteral("Sys_Name"), varchar(50)},
         {QStringLiteral("Sys_Value"), varchar(30)},
         {QStringLiteral("IsUse"), kYesNo},
         {QStringLiteral("Remark"), varchar(200)}},
        {},
        {},
        {QStringLiteral("Sys_Code"), QStringLiteral("Sys_Name"), QStringLiteral("Sys_Value"),
         QStringLiteral("IsUse"), QStringLiteral("Remark")},
        {{QStringLiteral("01"), QStringLiteral("单位编码格式"), QStringLiteral("3333333"), 0, QString()}}};

    s.tables << TableDef{QStringLiteral("Dept"),
                         {{QStringLiteral("ID"), kCounter},
                          {QStringLiteral("dept_code"), varchar(3)},
                          {QStringLiteral("dept_name"), varchar(100)}},
                         {},
                         {QStringLiteral("CREATE INDEX DeptCodeIndex ON Dept(dept_code)")}};

    s.tables << TableDef{QStringLiteral("UnitType"),
                         {{QStringLiteral("UT_Code"), varchar(2) + QStringLiteral(" PRIMARY KEY")},
                          {QStringLiteral("UT_Name"), varchar(50)}},
                         {},
                         {},
                         {QStringLiteral("UT_Code"), QStringLiteral("UT_Name")},
                         {{QStringLiteral("01"), QStringLiteral("行政单位")},
                          {QStringLiteral("02"), QStringLiteral("事业单位")}}};

    s.tables << TableDef{QStringLiteral("Duty"),
                         {{QStringLiteral("D_Code"), kCounter},
                          {QStringLiteral("D_Name"), varchar(20)},
                          {QStringLiteral("IsSys"), kYesNo}},
                         {},
                         {QStringLiteral("CREATE INDEX DutyIndex ON Duty(D_Name)")}};

    s.tables << TableDef{QStringLiteral("StandardDuty"),
                         {{QStringLiteral("SD_Code"), kCounter}, {QStringLiteral("SD_Name"), varchar(50)}}};

    // UnitCode is not unique here, so a reader has to ask for CurYear along with it, as
    // UnitsHaveReportData does; otherwise units of other years could answer.
    s.tables << TableDef{QStringLiteral("Unit"),
                         {{QStringLiteral("ID"), kCounter},
                          {QStringLiteral("CurYear"), kInt},
                          {QStringLiteral("Dept_id"), kInt},
                          {QStringLiteral("Dept_Code"), varchar(3)},
                          {QStringLiteral("Dept_Name"), varchar(100)},
                          {QStringLiteral("UnitTypeCode"), varchar(2)},
                          {QStringLiteral("UnitTypeName"), varchar(50)},
                          {QStringLiteral("UnitCode"), varchar(200)},
                          {QStringLiteral("ParenCode"), varchar(200)},
                          {QStringLiteral("IsDept"), kYesNo},
                          {QStringLiteral("IsLeaf"), kYesNo},
                          {QStringLiteral("IDClass"), kInt},
                          {QStringLiteral("Name"), varchar(100)},
                          {QStringLiteral("Benelux"), varchar(255)},
                          {QStringLiteral("Address"), varchar(200)},
                          {QStringLiteral("LinkPerson"), varchar(20)},
                          {QStringLiteral("LinkPhone"), varchar(20)},
                          {QStringLiteral("Principal"), varchar(20)},
                          {QStringLiteral("HndlePrincipal"), varchar(20)},
                          {QStringLiteral("PersonnelPrincipal"), varchar(20)},
                          {QStringLiteral("IsAtBJ"), kYesNo},
                          {QStringLiteral("Remark"), varchar(400)},
                          // Not in the units of the release before versions:
                          // the first step adds it.
                          {QStringLiteral("ProCode"), varchar(10)}},
                         {},
                         {QStringLiteral("CREATE INDEX YearIndex ON Unit(CurYear)"),
                          QStringLiteral("CREATE INDEX UnitCodeIndex ON Unit(UnitCode)")}};

    s.tables << TableDef{QStringLiteral("ImportSet"),
                         {{QStringLiteral("AimYear"), kInt},
                          {QStringLiteral("AimDataType"), kInt},
                          {QStringLiteral("AimRepTab"), varchar(50)},
                          {QStringLiteral("AimColName"), varchar(50)},
                          {QStringLiteral("SourceYear"), kInt},
                          {QStringLiteral("SourceDataType"), kInt},
                          {QStringLiteral("SourceRepTab"), varchar(50)},
                          {QStringLiteral("SourceColName"), varchar(50)}}};

    s.tables << TableDef{QStringLiteral("SelCondition"), Cols({{"Id", kCounter},
                                                               {"CurYear", kInt},
                                                               {"SearchName", varchar(50)},
                                                               {"Remark", varchar(200)},
                                                               {"ReportId", kInt},
                                                               {"TableName", varchar(50)},
                                                               {"RepType", kInt},
                                                               {"BudgetType", kInt},
                                                               {"IfSpecifyResultCol", kInt},
                                                               {"TopNum", kInt}})};
    // last() is the table appended just above, so this has to follow it directly; a table inserted
    // between the two would receive the index. The 3 makes step 3 add it to files that had the
    // table already.
    s.tables.last().indexes << IndexDef{
        QStringLiteral("CREATE INDEX SelConditionNameIndex ON SelCondition(CurYear, SearchName)"), 3};

    s.tables << TableDef{QStringLiteral("SelCon_rel"), Cols({{"SearchId", kInt}, {"SeqNum", kInt}}) +
                                                           PickedColumn() +
                                                           Cols({{"ShowStr", varchar(255)},
                                                                 {"IfGroup", kInt},
                                                                 {"GroupLevel", kInt},
                                                                 {"IfSort", kInt},
                                                                 {"SortType", kInt}})};
    // The order of the two columns matters: the index finds the rows of one SearchId and hands
    // them over sorted by SeqNum, and it is of little use for SeqNum alone.
    s.tables.last().indexes << IndexDef{
        QStringLiteral("CREATE INDEX SelConRelSearchIndex ON SelCon_rel(SearchId, SeqNum)"), 3};

    s.tables << TableDef{QStringLiteral("SelCon_Con"), Cols({{"SearchId", kInt}, {"SeqNum", kInt}}) +
                                                           PickedColumn() + ConditionTerm() +
                                                           Cols({{"ConnectRelation", varchar(10)}})};
    s.tables.last().indexes << IndexDef{
        QStringLiteral("CREATE INDEX SelConConSearchIndex ON SelCon_Con(SearchId, SeqNum)"), 3};

    s.tables << TableDef{
        QStringLiteral("TotalAnalyse"),
        Cols({{"Id", kCounter}, {"CurYear", kInt}, {"GatherName", varchar(200)}, {"Remark", varchar(255)}}) +
            AnalyseAxis(QStringLiteral("Refer")) + AnalyseAxis(QStringLiteral("Gather")) +
            Cols({{"TopNum", kInt}, {"OrderValue", varchar(50)}})};

    s.tables << TableDef{QStringLiteral("TotalAnalyse_rel"), Cols({{"Id", kCounter},
                                                                   {"AnalyseId", kInt},
                                                                   {"SeqNum", kInt},
                                                                   {"GatherValue", varchar(50)},
                                                                   {"ReferValue", varchar(50)},
                                                                   {"YearId", kInt},
                                                                   {"ReportId", varchar(20)},
                                                                   {"TableName", varchar(50)},
                                                                   {"BudgetType", varchar(2)}}) +
                                                                 PickedColumn() + Cols({{"SortType", kInt}})};

    // Files of the first release carried the query tables' connector column
    // here, which nothing reads; the analyses keep theirs in RelationNext.
    s.tables << TableDef{QStringLiteral("TotalAnalyse_Con"),
                         Cols({{"ResultId", kInt}, {"AnalyseId", kInt}, {"SeqNum", kInt}}) + PickedColumn() +
                             ConditionTerm() +
                             QList<ColumnDef>{{QStringLiteral("RelationNext"), varchar(10), 2}}};
    s.version = s.steps.last().version;
    return s;
}

// Whether the file holds table itself (not through a link).
bool holdsTable(TDatabase &conn, const QString &table)
{
    return !conn.Value(QStringLiteral(
                           "select 1 from main.sqlite_master where type='table' and name=? collate nocase"),
                       {table})
                .isNull();
}

// The final-accounts file of 2006 is the single database of the earlier
// release, turned into a yearly file by the legacy migration. What it lacks
// of the yearly files comes here, once: indexes of its annex tables, row
// numbers of its list reports, and calculated cells that were marked as not
// to be edited. Every part looks for what it mends, so a file of that name
// that the program made itself stays as it is.
void MendLegacyFinalAccounts2006(TDatabase &conn, const DatabaseSchema &, int)
{
    // compare gives 0 for equal names, so a file of another name leaves here. The step still
    // counts as done for it, since UpgradeToSchema writes the version after all steps.
    if (QFileInfo(conn.FileName())
            .fileName()
            .compare(QLatin1String("2006J_Querrin.mdb"), Qt::CaseInsensitive))
        return;
    static const QStringList annexTables = {"fujianoneJ2006",  "fujiantwoJ2006",  "fujianthreeJ2006",
                                            "fujianfourJ2006", "fujianfiveJ2006", "fujiansixJ2006"};
    for (const QString &table : annexTables) {
        if (!holdsTable(conn, table))
            continue;
        const QStringList columns = conn.FieldNames(table);
        // Index names are global to a SQLite file, so each carries its table.
        auto index = [&](const QString &suffix, const QString &column, bool unique = false) {
            // For fujiantwoJ2006 the suffix _IdCardIndex gives the name
            // fujiantwoJ2006_IdCardIndex. A column the table lacks is skipped, because CREATE
            // INDEX on it would fail, and a failure ends the whole upgrade.
            if (columns.contains(column, Qt::CaseInsensitive))
                conn.Exec(QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3(%4)")
                              .arg(unique ? QStringLiteral("UNIQUE ") : QString(),
                                   QuoteIdentifier(table + suffix), QuoteIdentifier(table),
                                   QuoteIdentifier(column)));
        };
        // Ids that repeat get no unique index rather than stopping the year.
        if (conn.Value(QStringLiteral("select 1 from %1 group by id having count(*) > 1 limit 1")
                           .arg(QuoteIdentifier(table)))
                .isNull())
            index(QStringLiteral("_id"), QStringLiteral("id"), true);
        index(QStringLiteral("_unitidIndex"), QStringLiteral("unitid"));
        index(QStringLiteral("_unitcodeIndex"), QStringLiteral("unitcode"));
        if (table == u"fujiantwoJ2006" || table == u"fujianthreeJ2006") {
            index(QStringLiteral("_IdCardIndex"), QStringLiteral("cc"));
            index(QStringLiteral("_DutyIndex"), QStringLiteral("dd"));
            index(QStringLiteral("_SDutyIndex"), QStringLiteral("ee"));
        }
    }
    // The reports are read into a list first, so the query has been walked to its end before the
    // loop below changes tables. RepType 0 is the fixed-row kind, the one whose template rows
    // FillRowNum counts from.
    QList<QPair<QString, QString>> lists;
    TAdoQuery reports(conn);
    reports.Open(
        QStringLiteral("select Id, TableName from ReportM where RepType=0 and YearId=1 order by Id"));
    for (reports.First(); !reports.Eof(); reports.Next())
        lists.append({reports.Fields(0).toString(), reports.Fields(1).toString()});
    for (const auto &[id, table] : std::as_const(lists)) {
        // A table that already has RowNum is left alone, so numbers it holds are not overwritten.
        // The name comes from a ReportM row, hence the identifier check before it is put into SQL.
        if (!IsValidIdentifier(table) || !holdsTable(conn, table) ||
            conn.FieldNames(table).contains(QStringLiteral("RowNum"), Qt::CaseInsensitive))
            continue;
        conn.Exec(QStringLiteral("alter table %1 add RowNum int null").arg(QuoteIdentifier(table)));
        FillRowNum(conn, id);
    }
    // The row number is entered as a hidden integer field, type 1, for every report of YearId 1
    // and not just for those altered above; the not exists test keeps a report from getting a
    // second entry.
    conn.Exec(QStringLiteral("insert into ReportHiddenField (ReportId, FName, FieldType, Remark) "
                             "select Id, 'RowNum', 1, ? from ReportM m where YearId=1 and not exists "
                             "(select 1 from ReportHiddenField h where h.ReportId=m.Id and h.FName='RowNum') "
                             "order by Id"),
              {QStringLiteral("行号")});
    // Only cells still at EditType 0 change, so a calculated cell with another setting keeps it
    // and a second run would find nothing to do.
    conn.Exec(QStringLiteral("update ReportForm set EditType=4 where EditType=0 and IsCanculate=1"));
}

// ReportM comes first because IsOurDatabase knows a yearly file by it. Its MoneyUnit starts at -1,
// which is none of the codes ConvertMoneyUnit converts, so amounts stay as they are.
// CreateDatabaseFile runs no steps, so what the second step mends is not looked for in a file it
// creates.
DatabaseSchema buildYearlySchema()
{
    DatabaseSchema s;
    s.fileName = QStringLiteral("Tem_Querrin.mdb");
    s.steps = {{1, AddDefinitionOf}, {2, MendLegacyFinalAccounts2006}};
    // The template tables of the yearly databases. Names and column order
    // travel in template packs, spelling included.
    s.tables << TableDef{QStringLiteral("ReportM"),
                         Cols({{"Id", kCounter},
                               {"YearId", kInt},
                               {"Caption", varchar(30)},
                               {"ShowStr", varchar(200)},
                               {"RepNum", varchar(30)},
                               {"RepType", kInt},
                               {"TotalType", kInt + QStringLiteral(" DEFAULT 0")},
                               {"MoneyUnit", kInt + QStringLiteral(" DEFAULT -1")},
                               {"BudgetType", kInt},
                               {"AdaptScope", kInt + QStringLiteral(" DEFAULT 0")},
                               {"UnitType", varchar(2) + QStringLiteral(" DEFAULT '0'")},
                               {"PageNum", kInt},
                               {"StartRow", kInt + QStringLiteral(" DEFAULT 6")},
                               {"TailRow", kInt + QStringLiteral(" DEFAULT 7")},
                               {"RowNum", kInt + QStringLiteral(" DEFAULT 10")},
                               {"ColNum", kInt + QStringLiteral(" DEFAULT 16")},
                               {"TotalShowCol", kInt + QStringLiteral(" DEFAULT 0")},
                               {"TableName", varchar(50)},
                               {"IsPack", kYesNo},
                               {"IsApply", kYesNo},
                               {"SheetSize", kInt + QStringLiteral(" DEFAULT 9")},
                               {"PaperOrient", kInt + QStringLiteral(" DEFAULT 0")},
                               {"BorderTop", kInt + QStringLiteral(" DEFAULT 20")},
                               {"BorderLeft", kInt + QStringLiteral(" DEFAULT 20")},
                               {"BorderBottom", kInt + QStringLiteral(" DEFAULT 20")},
                               {"BorderRight", kInt + QStringLiteral(" DEFAULT 20")},
                               {"Remark", varchar(200)}}),
                         {},
                         {QStringLiteral("CREATE INDEX ReportM_YearIndex ON ReportM(YearId)")}};
    s.tables << TableDef{QStringLiteral("ReportRowCol"),
                         Cols({{"ReportId", kInt}, {"RowOrCol", kInt}, {"Seq", kInt}, {"HeiOrWid", kInt}}),
                         {},
                         {QStringLiteral("CREATE INDEX ReportRowCol_ReportIndex ON ReportRowCol(ReportId)")}};
    s.tables << TableDef{
        QStringLiteral("ReportHiddenField"),
        Cols({{"ReportId", kInt}, {"FName", varchar(50)}, {"FieldType", kInt}, {"Remark", varchar(200)}}),
        {},
        {QStringLiteral("CREATE INDEX ReportHiddenField_ReportIndex ON ReportHiddenField(ReportId)")}};
    s.tables << TableDef{
        QStringLiteral("ReportHeadTail"),
        Cols({{"Id", kCounter},
              {"ReportId", kInt},
              {"HeadOrTail", kYesNo},
              {"Col", kInt},
              {"Row", kInt},
              {"StartCol", kInt},
              {"StartRow", kInt},
              {"EndCol", kInt},
              {"EndRow", kInt},
              {"IsTitle", kYesNo},
              {"ShowType", kInt + QStringLiteral(" DEFAULT 1")},
              {"AssociateField", varchar(50)},
              {"ShowStr", kText}}) +
            TextStyle() +
            Cols({{"LineType", varchar(20)},
                  {"LineSize", kInt + QStringLiteral(" DEFAULT 2")},
                  {"CellTextStyle", kInt + QStringLiteral(" DEFAULT 0")}}),
        {},
        {QStringLiteral("CREATE INDEX ReportHeadTail_ReportIndex ON ReportHeadTail(ReportId)")}};
    s.tables << TableDef{QStringLiteral("ReportCol"),
                         Cols({{"Id", kCounter},
                               {"ReportId", kInt},
                               {"FName", varchar(50)},
                               {"FieldType", kInt},
                               {"SizeNum", kInt + QStringLiteral(" DEFAULT 0")},
                               {"DateStyle", kInt + QStringLiteral(" DEFAULT 0")},
                               {"Caption", varchar(100)},
                               {"IsCheckOnce", kYesNo},
                               {"IsFiexedCol", kYesNo},
                               {"EditType", kInt + QStringLiteral(" DEFAULT 1")},
                               {"IsCanculate", kYesNo},
                               {"IsQuate", kYesNo},
                               {"IsTotal", kYesNo}}) +
                             TextStyle() + Cols({{"ColNum", kInt}}),
                         {},
                         {QStringLiteral("CREATE INDEX ReportCol_ReportIndex ON ReportCol(ReportId)")}};
    s.tables << TableDef{
        QStringLiteral("ReportQuate"),
        Cols({{"ColId", kInt}, {"ReportId", kInt}, {"TableName", varchar(50)}, {"FName", varchar(50)}}),
        {},
        {QStringLiteral("CREATE INDEX ReportQuate_ColIndex ON ReportQuate(ColId)")}};
    // The lowest RowNum of a report here is the base FillRowNum counts from; a report without rows
    // in this table is not renumbered.
    s.tables << TableDef{
        QStringLiteral("ReportFiexedRow"),
        Cols({{"RowId", kCounter},
              {"ColId", kInt},
              {"ReportId", kInt},
              {"ShowStr", varchar(255)},
              {"RowNum", kInt}}),
        {},
        {QStringLiteral("CREATE INDEX ReportFiexedRow_ReportIndex ON ReportFiexedRow(ReportId)")}};
    s.tables << TableDef{QStringLiteral("ReportForm"),
                         Cols({{"Id", kCounter},
                               {"ReportId", kInt},
                               {"ColId", kInt},
                               {"RowId", kInt},
                               {"EditType", kInt + QStringLiteral(" DEFAULT 1")},
                               {"EditCondition", kText},
                               {"ShowStr", varchar(255)},
                               {"IsCanculate", kYesNo},
                               {"CanculateType", kInt + QStringLiteral(" DEFAULT 0")}}),
                         {},
                         {QStringLiteral("CREATE INDEX ReportForm_ReportIndex ON ReportForm(ReportId)")}};
    s.tables << TableDef{QStringLiteral("ColCanculate"),
                         Cols({{"ColId", kInt},
                               {"ReportId", kInt},
                               {"SeqNum", kInt},
                               {"ChoiceCol", kInt},
                               {"Method", varchar(10)}}),
                         {},
                         {QStringLiteral("CREATE INDEX ColCanculate_ReportIndex ON ColCanculate(ReportId)")}};
    s.tables << TableDef{
        QStringLiteral("FormCanculate"),
        Cols({{"FormId", kInt},
              {"CurReportId", kInt},
              {"SeqNum", kInt},
              {"QuateReportId", kInt + QStringLiteral(" DEFAULT 0")},
              {"QuateColId", kInt},
              {"QuateRowId", kInt},
              {"SingleMethod", varchar(10)},
              {"Method", varchar(10)}}),
        {},
        {QStringLiteral("CREATE INDEX FormCanculate_CurReportIndex ON FormCanculate(CurReportId)"),
         QStringLiteral("CREATE INDEX FormCanculate_QuateIndex ON FormCanculate(QuateColId, QuateRowId)")}};
    // A fresh random revision per template whenever any of its template rows
    // changes, whoever writes them, so a cached data sheet can tell cheaply
    // whether it still matches. The triggers are listed with the table and
    // so are created after the tables they watch.
    TableDef revision{QStringLiteral("ReportRevision"),
                      Cols({{"ReportId", kInt + QStringLiteral(" PRIMARY KEY")}, {"Revision", kInt}})};
    // Each table is paired with the column that names the template a row belongs to. In ReportM
    // that is its own Id, in FormCanculate CurReportId, so a change to a quoted report bumps that
    // report and not the ones quoting it. A new template table has to be entered here too, or its
    // changes leave the revision as it was.
    const struct {
        const char *table;
        const char *key;
    } watched[] = {{"ReportM", "Id"},
                   {"ReportRowCol", "ReportId"},
                   {"ReportHiddenField", "ReportId"},
                   {"ReportHeadTail", "ReportId"},
                   {"ReportCol", "ReportId"},
                   {"ReportQuate", "ReportId"},
                   {"ReportFiexedRow", "ReportId"},
                   {"ReportForm", "ReportId"},
                   {"ColCanculate", "ReportId"},
                   {"FormCanculate", "CurReportId"}};
    // ReportId is the primary key, so OR REPLACE swaps the one row of a report instead of adding
    // another. For a row inserted into ReportCol, %1.%2 becomes NEW.ReportId. random() gives a
    // signed 64-bit integer, so revisions can be compared for equality only: a larger one is not a
    // later one.
    const QString bump = QStringLiteral(
        "INSERT OR REPLACE INTO ReportRevision (ReportId, Revision) VALUES (%1.%2, random());");
    for (const auto &w : watched) {
        const QString table = QString::fromLatin1(w.table);
        const QString key = QString::fromLatin1(w.key);
        // An insert has only a NEW row and a delete only an OLD one. An update bumps both, because
        // a row may move from report 5 to report 8 and then both have changed; when they are the
        // same report, the second bump replaces the first. The column list for ReportM ends with a
        // blank because ON follows it directly, and a new ReportM column that affects the drawing
        // has to join that list.
        revision.indexes << QStringLiteral("CREATE TRIGGER %1_Inserted AFTER INSERT ON %1 BEGIN %2 END")
                                .arg(table, bump.arg(QStringLiteral("NEW"), key))
                         << QStringLiteral("CREATE TRIGGER %1_Deleted AFTER DELETE ON %1 BEGIN %2 END")
                                .arg(table, bump.arg(QStringLiteral("OLD"), key))
                         << QStringLiteral("CREATE TRIGGER %1_Updated AFTER UPDATE %4ON %1 BEGIN %2 %3 END")
                                .arg(table, bump.arg(QStringLiteral("OLD"), key),
                                     bump.arg(QStringLiteral("NEW"), key),
                                     // Applying or packing a template changes nothing that is drawn.
                                     table == u"ReportM"
                                         ? QStringLiteral("OF Caption, ShowStr, RepType, StartRow, "
                                                          "TailRow, RowNum, ColNum, SheetSize, "
                                                          "PaperOrient, BorderTop, BorderLeft, "
                                                          "BorderBottom, BorderRight ")
                                         : QString());
    }
    // This stays the last table: tables are created in list order, and a watched one appended
    // after it would not exist yet when its trigger is made.
    s.tables << revision;
    s.version = s.steps.last().version;
    return s;
}

void exec(TDatabase &conn, const QString &sql, const QVariantList &params = {})
{
    conn.Exec(sql, params);
}

// Creates the table in its latest form, with its indexes and triggers whatever version they are
// marked with. AddDefinitionOf has to allow for this: a table made in step 1 already has what
// steps 2 and 3 would add to it.
void createTable(TDatabase &conn, const TableDef &table)
{
    exec(conn, CreateTableSql(table));
    for (const IndexDef &index : table.indexes)
        exec(conn, index.sql);
    if (table.rows.isEmpty())
        return;
    QStringList columns;
    QStringList marks;
    for (const QString &c : table.rowColumns) {
        columns << QuoteIdentifier(c);
        marks << QStringLiteral("?");
    }
    const QString insert =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(QuoteIdentifier(table.name), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    for (const QVariantList &row : table.rows)
        exec(conn, insert, row);
}
} // namespace

// Returns a pointer into tables, or nullptr when no name matches. The pointer holds as long as the
// list is not changed, which for SystemSchema and YearlySchema is the whole run.
const TableDef *DatabaseSchema::table(const QString &name) const
{
    for (const TableDef &t : tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

// Built on the first call and kept until the program ends, so references into it can be held. The
// build reads the type constants at the top, which are constructed at program start; a static
// object of another file must not call this from its initialiser, since they may not exist yet.
const DatabaseSchema &SystemSchema()
{
    static const DatabaseSchema schema = buildSystemSchema();
    return schema;
}

const DatabaseSchema &YearlySchema()
{
    static const DatabaseSchema schema = buildYearlySchema();
    return schema;
}

// For UnitType this gives, quoting aside, CREATE TABLE UnitType (UT_Code VARCHAR(2) COLLATE NOCASE
// PRIMARY KEY, UT_Name VARCHAR(50) COLLATE NOCASE). Constraints follow the columns because SQLite
// accepts them nowhere else. The type is inserted as SQL text, so it may carry defaults and keys.
QString CreateTableSql(const TableDef &table)
{
    QStringList parts;
    for (const ColumnDef &c : table.columns)
        parts << QuoteIdentifier(c.name) + QLatin1Char(' ') + c.type;
    parts << table.constraints;
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(QuoteIdentifier(table.name), parts.join(QStringLiteral(", ")));
}

void CreateDatabaseFile(const DatabaseSchema &schema, const QString &path)
{
    // Has to come before anything else: the failure branches below delete path, and without this
    // check they could delete a database that was there before.
    if (QFileInfo::exists(path))
        throw AppError(QStringLiteral("文件已经存在: ") + path);
    TDatabase conn;
    QString error;
    if (!conn.Create(path, &error)) {
        QFile::remove(path);
        throw AppError(QStringLiteral("无法创建数据库: ") + path);
    }
    try {
        // The tables, their first rows and the version number are committed together. When
        // something throws, transaction is destroyed before the handler runs, so the connection is
        // closed and the half-made file removed only after that.
        TTransaction transaction(conn);
        for (const TableDef &table : schema.tables)
            createTable(conn, table);
        exec(conn, QStringLiteral("PRAGMA user_version=%1").arg(schema.version));
        transaction.Commit();
    } catch (const AppError &) {
        conn.Close();
        QFile::remove(path);
        throw;
    }
}

namespace
{
// Whether table is not a table of the file itself (a linked one).
bool linkedHere(TDatabase &conn, const QString &table)
{
    // The same query as in holdsTable with the answer turned round, so it is true also for a table
    // that exists nowhere. Callers therefore ask about tables they know to be present, or treat
    // both cases alike.
    return conn
        .Value(
            QStringLiteral("select 1 from main.sqlite_master where type='table' and name=? collate nocase"),
            {table})
        .isNull();
}

} // namespace

int StoredSchemaVersion(TDatabase &conn)
{
    // 0 stands for two cases, a connection that is closed and a file in which no version was ever
    // written, since SQLite starts user_version at 0. UpgradeToSchema rules out the first before
    // it asks, so 0 there means that every step runs.
    return conn.Connected() ? conn.Value(QStringLiteral("PRAGMA main.user_version")).toInt() : 0;
}

// SQLite opens a file of no bytes as an empty database, so the size is tested as well. The tests
// run left to right: the list is known to have a table before first() is called.
bool IsOurDatabase(TDatabase &conn, const DatabaseSchema &schema)
{
    // The file holds the definition's first table (Users, ReportM) itself,
    // not through a link: so a yearly file is no system database either.
    return conn.Connected() && QFileInfo(conn.FileName()).size() > 0 && !schema.tables.isEmpty() &&
           !linkedHere(conn, schema.tables.first().name);
}

namespace
{
// The extra statements of a table (indexes, triggers) in a form that keeps
// what a file has already.
QString IfNotExists(QString statement)
{
    // Captures the kind of object so that UNIQUE survives: CREATE UNIQUE INDEX a becomes CREATE
    // UNIQUE INDEX IF NOT EXISTS a. A statement that creates something else, such as a table,
    // comes back unchanged.
    static const QRegularExpression head(
        QStringLiteral("^\\s*CREATE\\s+((?:UNIQUE\\s+)?INDEX|TRIGGER|VIEW)\\s+(?!IF\\s)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(statement);
    if (m.hasMatch())
        statement.replace(m.capturedStart(), m.capturedLength(),
                          QStringLiteral("CREATE %1 IF NOT EXISTS ").arg(m.captured(1)));
    return statement;
}
} // namespace

// A table the file lacks is created whole if it is no newer than version. In an existing one only
// columns and indexes marked with exactly this version are added, so the steps have to run one
// after another without gaps. An existing table does not get the first rows of its definition.
void AddDefinitionOf(TDatabase &conn, const DatabaseSchema &schema, int version)
{
    const QStringList existing = conn.TableNames();
    for (const TableDef &table : schema.tables) {
        if (table.since > version)
            continue;
        if (!existing.contains(table.name, Qt::CaseInsensitive)) {
            createTable(conn, table);
            continue;
        }
        const QStringList columns = conn.FieldNames(table.name);
        // A column may be there although it is marked with this version, because an earlier step
        // of the same run created the table; a second ADD COLUMN would fail.
        for (const ColumnDef &c : table.columns)
            if (c.since == version && !columns.contains(c.name, Qt::CaseInsensitive)) {
                // SQLite cannot add a key column; such columns come with the table.
                QString type = c.type;
                // The longest phrase goes first: removing PRIMARY KEY alone would leave a stray
                // AUTOINCREMENT. INTEGER PRIMARY KEY AUTOINCREMENT ends as INTEGER, and
                // VARCHAR(10) COLLATE NOCASE PRIMARY KEY as VARCHAR(10) COLLATE NOCASE.
                type.remove(QStringLiteral(" PRIMARY KEY AUTOINCREMENT"));
                type.remove(QStringLiteral(" PRIMARY KEY"));
                type.remove(QStringLiteral(" UNIQUE"));
                exec(conn, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                               .arg(QuoteIdentifier(table.name), QuoteIdentifier(c.name), type));
            }
        // A linked table lives in another file, which its own upgrade indexes.
        if (conn.Handle() && !linkedHere(conn, table.name))
            for (const IndexDef &index : table.indexes)
                if (index.since == version)
                    exec(conn, IfNotExists(index.sql));
    }
}

bool UpgradeToSchema(TDatabase &conn, const DatabaseSchema &schema)
{
    if (!conn.Connected())
        throw AppError(QStringLiteral("数据库未连接"));
    if (!IsOurDatabase(conn, schema))
        throw AppError(QStringLiteral("不是本系统的数据库: ") + conn.FileName());
    const QString fileName = QFileInfo(conn.FileName()).fileName();
    const int stored = StoredSchemaVersion(conn);
    // What a later program added is not known here: the file is not touched.
    if (stored > schema.version)
        throw AppError(QStringLiteral("数据库文件") + fileName +
                       QStringLiteral("的版本比本程序新，请使用新版程序打开！"));
    if (stored == schema.version)
        return false;
    try {
        TTransaction transaction(conn);
        // With version 2 stored in a system file, steps 3 and 4 run, each given its own number,
        // and then 4 is written. The number comes last and in the same transaction, so a step that
        // throws leaves no file claiming changes it did not get.
        for (const SchemaStep &step : schema.steps)
            if (step.version > stored)
                step.apply(conn, schema, step.version);
        exec(conn, QStringLiteral("PRAGMA user_version=%1").arg(schema.version));
        transaction.Commit();
    } catch (const AppError &failure) {
        throw AppError(QStringLiteral("数据库升级失败！") + fileName + QStringLiteral("：") +
                       failure.message());
    }
    return true;
}
