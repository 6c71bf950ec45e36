#pragma once

// Data packs received at the installation above: the header checks, the
// unit-by-unit checks and the audit of the received rows read the pack from
// the connection's temporary work tables, or from memory, and hold no lock
// on any file, so the questions they raise never keep another user waiting;
// then the merge runs in one transaction on the year's connection (the
// system database attached), so that a failure at any step leaves units,
// duties and report rows as they were.

#include "core/Database.h"
#include "core/Session.h"
#include "entry/AuditEngine.h"
#include "exchange/PackContainer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

inline const QString kDataImportFailed = QStringLiteral("数据导入失败!");
// The local units changed between the questions and the merge.
inline const QString kReceiptOutdated = QStringLiteral("接收期间本地的单位或数据已被修改,请重新接收!");

// Header of a data pack checked for the receiving budget type. Refusal holds
// the information message; Missing is set when there is no file.
struct TDataHeader {
    bool Missing = false;
    QString Refusal;
    QString SenderCode;
    QStringList Tables;
};
TDataHeader ReadDataHeader(const QString &packPath, const TSession &session);

// One received unit as the checks see it.
enum class TUnitCheckKind {
    Receive,      // new here, or nothing to ask
    Stop,         // Text explains why the run stops
    AskName,      // Text asks whether the local name may stay; No stops
    ExistingLeaf, // a local leaf of the same code and name; State says what it holds
};
struct TUnitCheck {
    QString Code;
    QString Name;
    TUnitCheckKind Kind = TUnitCheckKind::Receive;
    int State = 0; // ExistingLeaf: 0 no data, 1 entered here, 2 received before
    QString Text;
};

// How the window answers the checks.
struct TUnitAnswers {
    std::function<void(const QString &)> Stop;
    std::function<bool(const QString &)> YesNo;
    std::function<int(const QString &)> Overwrite; // an OverwriteAnswer
};
// Walks the checks with the overwrite choice of the run (覆盖 / 取消 ask again,
// 全部覆盖 / 全部取消 decide every later existing leaf). Returns the codes of the
// units kept as they are, or nullopt when the run stops.
std::optional<QStringList> DecideUnits(const QList<TUnitCheck> &checks, const TUnitAnswers &answers);

struct TReceiveAudit {
    bool Failed = false;
    bool PossibleSame = false;
    QString Listing; // deleted when there were no findings
};

class TDataReceiveRun
{
public:
    TDataReceiveRun(QString packPath, TDataHeader header, TSession session);
    ~TDataReceiveRun();
    TDataReceiveRun(const TDataReceiveRun &) = delete;
    TDataReceiveRun &operator=(const TDataReceiveRun &) = delete;

    // Unpacks and loads the work tables (the rows of reports that the audit
    // does not read go into memory, every line checked all the same) and
    // checks that every unit lies under the sender's code in the login
    // year; writes no database file.
    // Throws AppError (kDecipherFailed for a line that is not the cipher's).
    void Load();
    // The checks of every received unit, in code order; the merge holds the
    // answers to exactly these.
    QList<TUnitCheck> CheckUnits();
    // Drops the kept units' rows from the work tables and audits the rest:
    // received values as typed values are checked, fixed rows against the
    // template's, rows of no received unit named, then the audit of the
    // reports. The listing is written aside and put under its name only
    // when whole.
    TReceiveAudit Audit(const QStringList &keptCodes,
                        const std::function<void(const QString &)> &progress = {});
    // Units whose local rows the merge replaces ("code name"), for the user to see.
    QStringList UnitsToReplace();
    // In one transaction: checks the units again (kReceiptOutdated when a
    // check differs from the one the questions were asked on), adds the duty
    // names the local list lacks, merges units, replaces their rows, marks
    // them received and commits.
    void Merge(const std::function<void(const QString &)> &progress = {});
    TConnection Db() const;

private:
    int DataState(const QString &code);
    bool HasData(const TRpt &report, const QString &code);
    bool Listed(const QString &table) const;
    // The checks of Audit before the reports' own; each writes its findings
    // and returns true when there were none.
    bool CheckReceivedUnits(TErrorListing &listing);
    bool CheckReceivedDuties(TErrorListing &listing);
    bool CheckReceivedRows(const TRpt &report, const QSet<QString> &kept,
                           const QHash<QString, QString> &received, TErrorListing &listing);
    // Calls visit with the values of columns (a null value for a column the
    // pack lacks) of every received row of table, in the order the merge
    // inserts them.
    void ForEachReceivedRow(const QString &table, const QStringList &columns,
                            const std::function<void(const QVariantList &)> &visit);

    QString m_path;
    TDataHeader m_header;
    TSession m_session;
    QList<TRpt> m_reports;
    QList<TUnitCheck> m_checks;           // as the questions were asked
    QHash<QString, qint64> m_localIds;    // received codes with their local unit's id, as last checked
    QHash<int, QString> m_dataConditions; // fixed-row report id -> what makes a row hold data
    QStringList m_listed;                 // accepted table names in pack order
    // Listed reports whose rows nothing reads before the merge: read into
    // memory, not into work tables, and written once by the merge.
    QStringList m_inMemory;
    std::unique_ptr<TPackReader> m_reader;
    std::unique_ptr<TTransaction> m_transaction;
};
