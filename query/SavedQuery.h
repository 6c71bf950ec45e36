#pragma once

// Saved query definitions (tables SelCondition, SelCon_rel and SelCon_Con of
// the system database, linked into every yearly database): a named query over
// one applied report with its result rows and its condition rows, the forms
// in which relations, connectors, values and fixed rows are stored, and the
// item that carries a definition in the definition combo boxes.

#include "core/Session.h"

#include <QList>
#include <QString>
#include <QVector>

#include <optional>

// The item of a definition combo box.
struct TcbSelCon {
    QString Id;
    QString SearchName;
    QString Remark;
    QString ReportId;
    QString RepType;
    QString ReportText; // RepNum, a blank and ShowStr of the report
    int BudgetType = 0;
    int IfSpecifyResultCol = 0;
    int TopNum = 0;
    int StartRow = 0;
    int Decimals = 2;
};

// One row of SelCon_rel: the group row (IfGroup 1, SeqNum 1) or a result cell.
struct TSavedQueryResult {
    int SeqNum = 0;
    QString ColField;
    QString ColName;
    int RowNum = -1;
    QString ShowStr;
    int IfGroup = 0;
    int GroupLevel = 0;
    int IfSort = 0;
    int SortType = 1; // 1 ascending, 2 descending
};

// One row of SelCon_Con.
struct TSavedQueryCondition {
    int SeqNum = 0;
    QString ColField;
    QString ColName;
    int RowNum = -1;
    QString Relation;        // the SQL operator, "=" ... "LIKE"
    QString ConditionValue;  // stored form
    QString ConnectRelation; // "AND", "OR" or empty
};

struct TSavedQuery {
    int Id = 0;
    int CurYear = 0;
    QString SearchName;
    QString Remark;
    int ReportId = 0;
    QString TableName;
    int RepType = 0;
    int BudgetType = 1;
    int IfSpecifyResultCol = 0;
    int TopNum = 0;
    QVector<TSavedQueryResult> Results;       // in SeqNum order
    QVector<TSavedQueryCondition> Conditions; // in SeqNum order
};

// The text that says why a definition cannot be stored; nothing when it can.
std::optional<QString> CheckQueryDefinition(const TSavedQuery &query);

// The definitions live in the system database (db below).
//
// Stores the definition in one transaction on the system database: a name
// already saved for its year updates that definition (its year and name stay,
// its rows are replaced), any other name adds one. Returns the definition's
// Id. Throws AppError with the reason, nothing written, when the definition
// does not pass CheckQueryDefinition or a statement fails.
int SaveQueryDefinition(TConnection db, const TSavedQuery &query);
// nullopt when there is no definition of that Id. Throws AppError when the
// tables cannot be read.
std::optional<TSavedQuery> LoadQueryDefinition(TConnection db, int id);
// Removes a definition with its rows in one transaction; throws AppError.
void DeleteQueryDefinition(TConnection db, int id);

// The definitions of the session's year as the query window lists them, with
// the report text, first data row and decimals read from the report of each
// definition's budget type. Throws AppError when the tables cannot be read.
QList<TcbSelCon> LoadSavedQueryNames(const TSession &session);

// The session's yearly database of a stored budget type (1 budget, 2 final
// accounts), which a definition names.
inline TConnection QueryYearDb(const TSession &session, int storedBudgetType)
{
    return BudgetTypeFromStored(storedBudgetType) == TBudgetType::Budget ? session.BudgetDb : session.FinalDb;
}

// ---- stored forms ----
// Caption of the relation vocabulary to its SQL operator and back; empty for
// an unknown one.
QString RelationOperator(const QString &caption);
QString RelationCaption(const QString &sqlOperator);
// "并且" "AND", "或者" "OR"; empty for anything else.
QString ConnectWord(const QString &caption);
QString ConnectCaption(const QString &word);

// Unit attributes a condition can name, by their grid captions.
inline const QString kUnitCodeCaption = QStringLiteral("单位编码");
inline const QString kUnitTypeCaption = QStringLiteral("单位性质");
inline const QString kAtBJCaption = QStringLiteral("是否在京");

// Value of a condition as stored, from the value shown in the grid for the
// condition column colName; yesNoColumn tells a report column of yes/no type.
QString StoredConditionValue(const QString &colName, const QString &shown, bool yesNoColumn);
// The value shown again when a stored definition is loaded.
QString ShownConditionValue(const QString &colName, const QString &stored, bool yesNoColumn);

// Fixed rows are offered as "n ShowStr" with n counted from the report's first
// data row (1); they are stored as sheet rows.
QString FixedRowChoice(int sheetRow, int startRow, const QString &showStr);
// Sheet row of a choice text; nullopt when it does not start with a number.
std::optional<int> FixedRowFromChoice(const QString &choice, int startRow);
