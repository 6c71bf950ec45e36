/*
 * Checks the entry sheet before its data is accepted, in two ways: a fixed sheet is tested cell by
 * cell along its rows, a list sheet column by column over either all data rows or just the edited
 * ones. Both ways go through one run object, which collects findings in a listing file and puts
 * the cursor on the first one. The list check also changes the sheet, writing cleaned texts and
 * parsed numbers back into the cells. Identity numbers get a separate pass, which compares them
 * within the sheet and with the year's stored rows. A likely but unproven match is kept apart from
 * the errors and can only lead to a question.
 */
#include "entry/SheetAudit.h"

#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "entry/AuditEngine.h"
#include "entry/FormulaEngine.h"
#include "entry/IdCard.h"
#include "platform/Gbk.h"
#include "platform/sheet/SheetFormula.h"
#include "templates/Tags.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace
{
// Accepts the ASCII digits 0 to 9 only, so full-width digits fail. An empty text passes, which is
// why a lone "+" gets through CheckIntegerText as valid.
bool AllDigits(const QString &text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}
} // namespace

// Returns 0 for an acceptable text, 1 for a value too low (or any minus sign under a budget
// login), 2 for one too high and 3 for illegal characters. IntegerErrorText turns these codes into
// messages, so the two must change together. Empty text counts as acceptable.
int CheckIntegerText(const QString &text, bool budgetLogin)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool negative = false;
    if (t.startsWith(u'+')) {
        t.remove(0, 1);
    } else if (t.startsWith(u'-')) {
        if (budgetLogin)
            return 1;
        negative = true;
        t.remove(0, 1);
    }
    if (!AllDigits(t))
        return 3;
    if (t.size() <= 4)
        return 0;
    // Both strings have five digits here, so comparing them as text gives the numeric order:
    // "32766" passes, "32768" does not. Longer texts never get this far and are refused by length,
    // leading zeros included. The bound is the same for both signs, so "-32768" returns 1.
    if (t.size() == 5 && t <= QStringLiteral("32767"))
        return 0;
    return negative ? 1 : 2;
}

// Works on the text and never converts it, so the digit limits apply to what was typed. The codes
// are those DecimalErrorText expects: 1 illegal character, 2 too many integer digits, 3 too many
// decimals, 4 a minus sign under a budget login. Empty text returns 0.
int CheckDecimalText(const QString &text, int decimals, bool budgetLogin)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    // Tested before the sign is stripped and before the characters are checked, so under a budget
    // login "-abc" is reported as negative, not as illegal.
    if (budgetLogin && t.startsWith(u'-'))
        return 4;
    if (t.startsWith(u'+') || t.startsWith(u'-'))
        t.remove(0, 1);
    for (QChar c : t)
        if ((c < u'0' || c > u'9') && c != u'.')
            return 1;
    const qsizetype point = t.indexOf(u'.');
    const QString integerPart = point < 0 ? t : t.left(point);
    if (integerPart.size() > 14)
        return 2;
    // Counts the characters behind the first point. For "-12.345" with two decimals, t is "12.345"
    // with the point at index 2, so 6 - 2 - 1 = 3 exceeds 2 and the result is 3. Trailing zeros
    // count too.
    if (point >= 0 && t.size() - point - 1 > decimals)
        return 3;
    return 0;
}

// The name depends only on the unit and the tab caption, so a new audit of the same tab meets the
// listing of the previous one. Removing the old file and starting the new one must both use this
// function.
QString SheetListingName(const TSheetAuditState &state)
{
    return SafeFileName(state.UnitName + u'[' + state.UnitCode + u']' + state.TabCaption +
                        QStringLiteral("错误数据.txt"));
}

namespace
{
const QString kStandardDutyNames =
    QStringLiteral("[正部、副部、正司、副司、正处、副处、科级、科以下、高级、副高、中级和初级及以下]");

// One audit run: the listing, the first finding, the row prefixes.
class SheetAuditRun
{
public:
    // Keeps references to the cell control and the state, so both must outlive the run.
    // Constructing a run already deletes the earlier listing.
    SheetAuditRun(TCell5 &cell, const TSheetAuditState &state) : cell(cell), state(state)
    {
        // A negative sheet index stands for the control's current sheet. It is resolved once here,
        // and the checks then pass the result to every cell access.
        sheet = state.Sheet < 0 ? cell.GetCurrentSheet() : state.Sheet;
        // The tolerance lies below one unit of the last shown decimal: with two decimals a
        // difference of 0.01 is reported, while floating-point noise is not. For any other number
        // of decimals the rounded values must be equal.
        tolerance = state.Decimals == 2 ? 0.0015 : state.Decimals == 4 ? 0.000015 : 0.0;
        // The listing of an earlier run goes now (by its exact name: the
        // program wrote it); a new one is made at the first line, and most
        // runs find nothing.
        QFile::remove(ErrorListingPath(SheetListingName(state)));
    }

    // Before the first finding: the current cell moves to it and the
    // section header goes first.
    void Finding(int col, int row, const QString &text)
    {
        // Passed doubles as the mark for the first finding. Later findings only add a line, so the
        // cursor and ErrorCol/ErrorRow stay on the first one.
        if (result.Passed) {
            result.Passed = false;
            result.ErrorCol = col;
            result.ErrorRow = row;
            cell.SetCurrentCell(col, row);
            Listing().WriteErrorLine(QString(), kErrorLineHeader, state.EditState != 0);
        }
        Listing().WriteLine(text);
    }

    // Must be the last call of a run. The extra text goes behind all findings, and the listing is
    // closed before its name is handed to the caller.
    TSheetAuditResult Finish(const QString &extraText = QString())
    {
        if (result.PossibleSame && !extraText.isEmpty())
            Listing().WriteLine(extraText);
        if (!result.Passed || result.PossibleSame) {
            Listing().Close();
            result.ListingFile = listing->FileName();
        }
        // The question is asked only when possible matches are all there is, and only while edited
        // rows are being saved. With a real finding Passed is false, so there is nothing to
        // continue.
        result.AskContinue = result.Passed && result.PossibleSame && state.EditState != 0 && state.Saving;
        return result;
    }

    // Sheet columns count from 1, the list from 0. The result is null for a column without a
    // description, which CheckData can meet because it runs over the sheet's own column count.
    const TColumnInfo *Column(int col) const
    {
        return col >= 1 && col <= state.Columns.size() ? &state.Columns.at(col - 1) : nullptr;
    }

    // Turns a sheet row into the number of the data row, counted from 1: with StartRow 5, sheet
    // row 8 is data row 4.
    int DataRow(int row) const { return row - state.StartRow + 1; }

    TCell5 &cell;
    const TSheetAuditState &state;
    int sheet = 0;
    double tolerance = 0;
    // Stays null until the first line is written. Go through Listing() to write, since only that
    // creates it.
    std::unique_ptr<TErrorListing> listing;
    TErrorListing &Listing()
    {
        if (!listing)
            listing = std::make_unique<TErrorListing>(StartErrorListing(SheetListingName(state)));
        return *listing;
    }
    TSheetAuditResult result;
};

double Amount(double value, int decimals)
{
    return RoundFloat(value, decimals);
}

// Signed sum of the cells a check formula names, rounded once like every
// other formula of the program; nullopt when the text is no formula.
std::optional<double> SheetFormulaSum(const TCell5 &cell, const QString &text, int sheet, int decimals)
{
    // A text that does not compile and a formula with a broken reference both give nullopt, which
    // CheckData reports as a formula that cannot be computed instead of comparing with a wrong
    // sum.
    const std::optional<sheet::SheetFormula> formula = sheet::SheetFormula::Compile(text.trimmed());
    if (!formula || formula->hasBrokenRef())
        return std::nullopt;
    QVector<FormulaTermValue> terms;
    terms << FormulaTermValue{formula->constant(), QStringLiteral("+")};
    for (const sheet::SheetFormula::Term &t : formula->terms()) {
        double sum = 0;
        for (int r = t.range.row1; r <= t.range.row2; ++r)
            for (int c = t.range.col1; c <= t.range.col2; ++c)
                sum += cell.GetCellNumber(c, r, sheet);
        // The sign is already multiplied into the value, so each term is joined with "+". A term
        // with sign -1 over two cells holding 10 and 5 enters as -15.
        terms << FormulaTermValue{t.sign * sum, QStringLiteral("+")};
    }
    return CombineFormulaTerms(terms, decimals);
}

QString IntegerErrorText(int code, bool budgetLogin)
{
    // The messages start with "]" because the caller's prefix ends in an open "[" and the column
    // caption. DecimalErrorText follows the same pattern.
    switch (code) {
    case 1:
        return budgetLogin ? QStringLiteral("]数据不能为负数！") : QStringLiteral("]数据不能小于 -32767！");
    case 2:
        return QStringLiteral("]数据不能大于 32767！");
    case 3:
        return QStringLiteral("]数据字符非法！");
    default:
        return {};
    }
}

QString DecimalErrorText(int code, int decimals)
{
    switch (code) {
    case 1:
        return QStringLiteral("]数字非法！");
    case 2:
        return QStringLiteral("]数据整数位不能超过14位！");
    case 3:
        return QStringLiteral("]数据小数位不能超过") + QString::number(decimals) + QStringLiteral("位！");
    case 4:
        return QStringLiteral("]数据不能为负数！");
    default:
        return {};
    }
}

bool IsStandardDuty(const TColumnInfo &c)
{
    return c.QuoteTable.compare(u"StandardDuty", Qt::CaseInsensitive) == 0;
}
} // namespace

// Goes row by row, so the cursor ends on the first failing cell in reading order. One cell can
// give several findings, because the balance rule and the audit formula are tested apart from the
// chain of type checks. The sheet's cells are only read.
TSheetAuditResult CheckData(TCell5 &cell, const TSheetAuditState &state)
{
    SheetAuditRun run(cell, state);
    const int d = state.Decimals;
    const int sheet = run.sheet;
    // In GBK the two Chinese characters take two bytes each and the digit one, so five bytes cover
    // exactly this prefix, and any caption that continues after it matches as well.
    const bool balanceSheet =
        ToGbk(state.TabCaption).left(5) == ToGbk(QStringLiteral("附件1")) && state.BudgetLogin;
    const int colCount = cell.GetColCount(sheet);
    for (int r = state.FirstDataRow; r <= state.LastDataRow; ++r) {
        const int n = run.DataRow(r);
        const QString rowText = QStringLiteral("第") + QString::number(r);
        const QString dataRowText = QStringLiteral("第") + QString::number(n);
        for (int c = 1; c < colCount; ++c) {
            const TagItems tag(cell.GetCellTag(c, r, sheet));
            const QString text = cell.GetCellString(c, r, sheet).trimmed();
            const TColumnInfo *column = run.Column(c);
            const QString caption = column ? column->Caption : QString();
            const int fieldType = column ? column->FieldType : 0;

            // In these three data rows, column 2 must equal the sum of columns 4, 6, 8 and 9: 100
            // against 40, 30, 20 and 10 passes. The finding is attached to column 12, and the
            // limit is fixed at 0.0015, whatever the run's tolerance is.
            if (balanceSheet && c == 12 && (n == 4 || n == 13 || n == 22)) {
                const double v = cell.GetCellNumber(2, r, sheet) - cell.GetCellNumber(4, r, sheet) -
                                 cell.GetCellNumber(6, r, sheet) - cell.GetCellNumber(8, r, sheet) -
                                 cell.GetCellNumber(9, r, sheet);
                if (std::abs(Amount(v, d)) > 0.0015)
                    run.Finding(c, r, rowText + QStringLiteral("行 不符合校验规则；详见表尾区注释！"));
            }

            // A cell with a formula in its tag counts as editable too, so its text gets the same
            // format check as typed input.
            const bool editable =
                tag.Item(kTagEditable) == u"True" || !tag.Item(kTagFormula).trimmed().isEmpty();
            // Built only for a finding: most cells pass.
            const auto prefix = [&] { return rowText + QStringLiteral("行：[") + caption; };
            // The branches exclude each other: an editable number cell with text gets the format
            // check alone, and only the cells left over reach the calculation and length checks.
            if (!text.isEmpty() && fieldType == kFieldInteger && editable) {
                const int code = CheckIntegerText(text, state.BudgetLogin);
                if (code != 0)
                    run.Finding(c, r, prefix() + IntegerErrorText(code, state.BudgetLogin));
            } else if (!text.isEmpty() && (fieldType == kFieldSingle || fieldType == kFieldDouble) &&
                       editable) {
                const int code = CheckDecimalText(text, d, state.BudgetLogin);
                if (code != 0)
                    run.Finding(c, r, prefix() + DecimalErrorText(code, d));
            } else if (tag.Item(kTagIsCanculate).toUpper() == u"TRUE" &&
                       (tag.Item(kTagCanculateType) == u"2" || tag.Item(kTagCanculateType) == u"3")) {
                // An empty cell is compared as 0, so it agrees with a formula whose result is 0.
                const double stored = text.isEmpty() ? 0.0 : cell.GetCellNumber(c, r, sheet);
                const QuotedFormulaValue expected = CalcQuotedFormulas(
                    tag.Item(kTagFormId).toInt(), state.ReportId, state.UnitId, state.MoneyUnit, state.Db);
                if (!expected.Ok())
                    run.Finding(c, r,
                                dataRowText + QStringLiteral("行：[") + caption +
                                    QStringLiteral("]的计算公式无法计算：") + expected.Problem +
                                    QStringLiteral("！"));
                else if (std::abs(Amount(stored, d) - expected.Value) > run.tolerance)
                    run.Finding(c, r,
                                dataRowText + QStringLiteral("行：[") + caption +
                                    QStringLiteral("]与计算公式获取的数据不一致！"));
            } else if (fieldType == kFieldText && column && column->SizeNum > 0 &&
                       GbkLength(text) > column->SizeNum) {
                // The limit is compared with the GBK length here, whereas the list audit compares
                // text.size(), which counts a Chinese character as one.
                run.Finding(c, r,
                            dataRowText + QStringLiteral("行：[") + caption + QStringLiteral("]不能超过") +
                                QString::number(column->SizeNum) + QStringLiteral("位！"));
            }

            // Not part of the chain above, so a cell that already has a finding can get a second
            // one here. Both sides are rounded to the same decimals before they are compared.
            if (tag.Item(kTagEditType) == u"3") {
                const std::optional<double> sum = SheetFormulaSum(cell, tag.Item(kTagFormula), sheet, d);
                if (!sum)
                    run.Finding(c, r,
                                dataRowText + QStringLiteral("行：[") + caption +
                                    QStringLiteral("]的审核公式无法计算！"));
                else if (std::abs(Amount(cell.GetCellNumber(c, r, sheet), d) - *sum) > run.tolerance)
                    run.Finding(
                        c, r,
                        dataRowText + QStringLiteral("行：[") + caption +
                            QStringLiteral("]数据与审核公式的数据不平衡！平衡关系请参照表尾区的注释！"));
            }
        }
    }
    return run.Finish();
}

namespace
{
// The list audit's extra state: row prefixes, the name and serial columns,
// and the possibly-same text written at the end.
struct ListAudit {
    explicit ListAudit(SheetAuditRun &run) : run(run) {}
    SheetAuditRun &run;
    // The rows to be audited, all of them or the edited ones. They must lie within FirstDataRow to
    // LastDataRow, because CheckIdColumn uses them to index an array built over that range.
    int firstRow = 0;
    int lastRow = 0;
    int serialCol = 0;
    QString serialCaption;
    int nameCol = 0;
    QString errorText;

    // With a serial column the row is named by its data row number, otherwise by its sheet row.
    // The text stops before "行", which the caller adds.
    QString RowPrefix(int row) const
    {
        if (!serialCaption.isEmpty())
            return serialCaption + QStringLiteral("第") + QString::number(run.DataRow(row));
        return QStringLiteral("第") + QString::number(row);
    }

    // Puts the cleaned text back into the cell, so the sheet afterwards holds what was checked. A
    // formula cell keeps its formula and only the returned text is cleaned.
    QString Clean(int col, int row)
    {
        const QString text = ReplaceWideBlanks(run.cell.GetCellString(col, row, run.sheet));
        if (!run.cell.HasCellFormula(col, row, run.sheet))
            run.cell.SetCellString(col, row, run.sheet, text);
        return text;
    }

    void CheckQuoteCell(const TColumnInfo &column, int col, int row, const QString &text)
    {
        const bool standard = IsStandardDuty(column);
        // From 2009 on, the standard duty list binds only units of type "02"; for the others the
        // column is not checked at all, not even for being empty.
        if (standard && run.state.BusinessYear >= 2009 && run.state.UnitType != u"02")
            return;
        const auto prefix = [&] { return RowPrefix(row) + QStringLiteral("行：[") + column.Caption; };
        // A duty may be one that is not in the table yet, so only its length is limited. Quoted
        // columns other than these two duty kinds get no check.
        if (column.QuoteTable.compare(u"Duty", Qt::CaseInsensitive) == 0) {
            if (column.SizeNum > 0 && text.size() > column.SizeNum)
                run.Finding(col, row,
                            prefix() + QStringLiteral("]不能超过") + QString::number(column.SizeNum) +
                                QStringLiteral("位！"));
            return;
        }
        if (!standard)
            return;
        if (!text.isEmpty()) {
            const QStringList names = QString(column.StdDutyList).replace(u'\r', u'\n').split(u'\n');
            if (!names.contains(text.trimmed()))
                run.Finding(col, row,
                            prefix() + QStringLiteral("]不在标准职务表") + kStandardDutyNames +
                                QStringLiteral("中，请修改数据！"));
        } else if (run.state.UnitAtBJ) {
            run.Finding(col, row, prefix() + QStringLiteral("]不能为空！"));
        }
    }

    // Brings the cell to a true number as well as checking it. Formula cells are recalculated, and
    // a text that fails its check stays in the cell as typed.
    void NumberCell(const TColumnInfo &column, int col, int row, bool integer)
    {
        const QString text = ReplaceWideBlanks(run.cell.GetCellString(col, row, run.sheet));
        const bool formula = run.cell.HasCellFormula(col, row, run.sheet);
        int code = 0;
        if (formula) {
            // An empty cell or a lone sign becomes 0 before any check, so "-" is no error here
            // even under a budget login.
            run.cell.CalcFormula(run.cell.GetCellFormula(col, row, run.sheet), col, row, run.sheet);
        } else if (text.isEmpty() || text == u"+" || text == u"-") {
            run.cell.SetCellNumber(col, row, run.sheet, 0);
        } else {
            code = integer ? CheckIntegerText(text, run.state.BudgetLogin)
                           : CheckDecimalText(text, run.state.Decimals, run.state.BudgetLogin);
            if (code == 0)
                run.cell.SetCellNumber(col, row, run.sheet, TextToDouble(text));
        }
        if (code != 0)
            run.Finding(col, row,
                        RowPrefix(row) + QStringLiteral("行：[") + column.Caption +
                            (integer ? IntegerErrorText(code, run.state.BudgetLogin)
                                     : DecimalErrorText(code, run.state.Decimals)));
    }

    void CheckIdColumn(const TColumnInfo &column, int col);
};

namespace
{
// What a 15- and an 18-character number of the same person share: the
// 15-character number itself and the short form of the 18-character one.
// Empty for any other length.
QString MatchKey(const QString &key)
{
    if (key.size() == 15)
        return key;
    if (key.size() == 18)
        return IdCardShortForm(key);
    return {};
}
} // namespace

// Works in stages that build on each other: read all data rows, check the audited ones for format
// and duplicates within the sheet, look up the survivors among the stored rows, then search the
// sheet for 15/18 pairs. Equal numbers are findings; pairs only extend errorText.
void ListAudit::CheckIdColumn(const TColumnInfo &column, int col)
{
    TCell5 &cell = run.cell;
    const int sheet = run.sheet;
    const int first = run.state.FirstDataRow;
    const int last = run.state.LastDataRow;
    const QString nameCaption = nameCol > 0 ? run.Column(nameCol)->Caption : QString();
    auto fail = [&](int row, const QString &text) { run.Finding(col, row, text); };

    // Each data row's number (wide blanks replaced), compare key and person,
    // read once: every test below works on these.
    struct RowId {
        QString text, key, person;
        bool known = false; // not empty, not an unknown number
    };
    QVector<RowId> rows(std::max(0, last - first + 1));
    for (int r = first; r <= last; ++r) {
        RowId &row = rows[r - first];
        row.text = ReplaceWideBlanks(cell.GetCellString(col, r, sheet));
        row.key = IdCardCompareKey(row.text);
        row.person = nameCol > 0 ? ReplaceWideBlanks(cell.GetCellString(nameCol, r, sheet)) : QString();
        row.known = !row.key.isEmpty() && !IsUnknownIdCard(row.key);
    }
    auto at = [&](int r) -> const RowId & { return rows[r - first]; };

    // Every data row's key, for the duplicates within the sheet.
    QHash<QString, QVector<int>> rowsOfKey;
    // Covers all data rows, not just the audited ones, so that an edited row is also compared with
    // untouched rows. If rows 5 and 9 share a number and only row 5 is edited, the finding stands
    // at row 5 and names row 9.
    for (int r = first; r <= last; ++r)
        if (!at(r).text.isEmpty() && !IsUnknownIdCard(at(r).text))
            rowsOfKey[at(r).key] << r;

    QVector<int> passed;
    for (int r = firstRow; r <= lastRow; ++r) {
        const QString &t = at(r).text;
        cell.SetCellString(col, r, sheet, t);
        const auto prefix = [&] { return RowPrefix(r); };
        if (t.isEmpty()) {
            fail(r, prefix() + QStringLiteral("行：身份证号不能为空！"));
            continue;
        }
        // Each "continue" in this switch goes on to the next row, so a number that fails never
        // enters "passed" and is not looked up in the database.
        switch (CheckIdCardNo(t, run.state.BusinessYear)) {
        case IdCardInvalid:
            fail(r, prefix() + QStringLiteral("行：身份证号码非法！(可能有非法字符、生日错误或其他错误)"));
            continue;
        case IdCardWrongLength:
            fail(r, prefix() + QStringLiteral("行：身份证号位数必须为15或者18位！"));
            continue;
        case IdCardUnknownTooLong:
            fail(r, prefix() + (serialCaption.isEmpty() ? QStringLiteral("行：未知身份证号码不能超过19位！")
                                                        : QStringLiteral("行:未知身份证号码不能超过19位！")));
            continue;
        default:
            break;
        }
        // Numbers marked as unknown are accepted as they are and may repeat; they take no part in
        // the comparisons below.
        if (IsUnknownIdCard(t))
            continue;
        bool duplicate = false;
        for (int h : rowsOfKey.value(at(r).key))
            if (h != r) {
                duplicate = true;
                fail(r, serialCaption.isEmpty()
                            ? QStringLiteral("第") + QString::number(r) + QStringLiteral("行[身份证号]与第") +
                                  QString::number(h) + QStringLiteral("行重复！")
                            : serialCaption + QStringLiteral("第") + QString::number(run.DataRow(r)) +
                                  QStringLiteral("行[身份证号]与第") + QString::number(run.DataRow(h)) +
                                  QStringLiteral("行重复！"));
            }
        if (!duplicate)
            passed << r;
    }

    auto possiblySame = [&]() {
        // The heading is written once, before the first pair. The text is collected in errorText
        // and reaches the listing only through Finish.
        if (!run.result.PossibleSame) {
            run.result.PossibleSame = true;
            errorText =
                QStringLiteral("\r\n★以下是相同") + nameCaption +
                QStringLiteral("15位和18位身份证可能为同一人,但不是保存的必需条件,可以忽略！\r\n\r\n");
        }
    };

    // Stored numbers of the year: the same number elsewhere is an error,
    // except the unit's own rows of this report, which are the sheet itself
    // (the lookup leaves them out).
    QStringList keys;
    for (int r : passed)
        keys << at(r).key;
    const QVector<StoredIdCard> stored = FindStoredIdCards(
        run.state.Db, run.state.YearId, keys, IdCardLookupSkip{run.state.TableName, run.state.UnitId});
    QHash<QString, QVector<int>> storedByKey, storedByMatch;
    for (int i = 0; i < stored.size(); ++i) {
        const StoredIdCard &s = stored[i];
        if (s.UnitId == run.state.UnitId && s.Table.compare(run.state.TableName, Qt::CaseInsensitive) == 0)
            continue;
        const QString key = IdCardCompareKey(s.IdNo);
        // Each stored row is indexed by its own number and also by the form a 15- and an
        // 18-character number share, so either length finds the other without comparing every
        // pair.
        storedByKey[key] << i;
        if (const QString match = MatchKey(key); !match.isEmpty())
            storedByMatch[match] << i;
    }
    for (int r : passed) {
        const QString &key = at(r).key;
        const QString &person = at(r).person;
        // The stored rows carrying this number or its 15/18 twin, in the
        // order the lookup gave them.
        QVector<int> candidates = storedByKey.value(key);
        if (const QString match = MatchKey(key); !match.isEmpty())
            candidates += storedByMatch.value(match);
        // A stored row with the identical number sits in both indexes and would be reported twice.
        // Lists {3} and {1, 3} become {1, 3}, and ascending indexes restore the lookup's order.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (int i : std::as_const(candidates)) {
            const StoredIdCard &s = stored[i];
            const QString storedKey = IdCardCompareKey(s.IdNo);
            const QString where =
                s.UnitId == run.state.UnitId
                    ? QStringLiteral("]与本单位报表[") + s.ReportTitle + QStringLiteral("]中[")
                    : QStringLiteral("]与单位[") + s.UnitCode + u' ' + s.UnitName + QStringLiteral("]中[");
            if (storedKey == key) {
                fail(r, RowPrefix(r) + QStringLiteral("行[") + column.Caption + where + nameCaption +
                            QStringLiteral("]为 \"") + person + QStringLiteral("\" 的重复！"));
            } else if (!person.isEmpty() && s.PersonName == person && IdCardsMatch15To18(storedKey, key)) {
                possiblySame();
                errorText += RowPrefix(r) + QStringLiteral("行[") + column.Caption + where + nameCaption +
                             QStringLiteral("]为 \"") + person + QStringLiteral("\" 可能为同一人！\r\n");
            }
        }
    }

    // Possibly the same person within the sheet: rows of the same name whose
    // numbers are a 15- and an 18-character form of each other.
    QHash<QString, QVector<int>> auditedByPersonMatch;
    // The separator U+001F keeps name and number apart in the joined key, so different pairs
    // cannot run together into the same text.
    for (int r = firstRow; r <= lastRow; ++r)
        if (at(r).known)
            if (const QString match = MatchKey(at(r).key); !match.isEmpty())
                auditedByPersonMatch[at(r).person + u'\x1f' + match] << r;
    // The outer loop takes every data row, the inner one only audited rows. A pair is therefore
    // listed once when one of its rows is audited, and from both sides when both are.
    for (int r1 = first; r1 <= last; ++r1) {
        if (!at(r1).known)
            continue;
        const QString match = MatchKey(at(r1).key);
        if (match.isEmpty())
            continue;
        for (int r2 : auditedByPersonMatch.value(at(r1).person + u'\x1f' + match)) {
            if (r2 == r1 || !IdCardsMatch15To18(at(r1).key, at(r2).key))
                continue;
            possiblySame();
            errorText += serialCaption + QStringLiteral("第") + QString::number(run.DataRow(r1)) +
                         QStringLiteral("行[身份证号]与第") + QString::number(run.DataRow(r2)) +
                         QStringLiteral("行可能为同一人！\r\n");
        }
    }
}
} // namespace

// Goes column by column, so the cursor lands in the leftmost column with a finding, not in the
// topmost row. Cells are rewritten on the way, even when the audit then fails.
TSheetAuditResult CheckFloatData(TCell5 &cell, const TSheetAuditState &state, bool allRows)
{
    // A list with no stored rows and no edit under way has nothing to audit. This returns before a
    // run exists, so no listing file is touched.
    if (state.FirstDataRow == state.LastDataRow && state.RowCount == 0 && state.EditState == 0)
        return {};
    SheetAuditRun run(cell, state);
    ListAudit audit(run);
    audit.firstRow = allRows ? state.FirstDataRow : state.EditFirst;
    audit.lastRow = allRows ? state.LastDataRow : state.EditLast;
    // Needs its own pass before any check: the messages use the serial caption and the identity
    // check needs the name column, wherever these stand. The first plain text column is taken as
    // the name.
    for (int c = 1; c <= state.Columns.size(); ++c) {
        const TColumnInfo &column = state.Columns.at(c - 1);
        if (column.FieldType == kFieldAutoNumber) {
            audit.serialCol = c;
            audit.serialCaption = column.Caption;
        }
        if (column.FieldType == kFieldText && !column.IsQuate && !column.IsCheckOnce && audit.nameCol == 0)
            audit.nameCol = c;
    }
    const int sheet = run.sheet;
    for (int c = 1; c <= state.Columns.size(); ++c) {
        // Columns without a tag in row 0 are left out of the audit.
        if (cell.GetCellTag(c, 0, sheet).isEmpty())
            continue;
        const TColumnInfo &column = state.Columns.at(c - 1);
        if (column.IsCheckOnce) {
            // Handled for all rows in one call, because duplicates can be seen only across rows
            // and the database is then asked once.
            audit.CheckIdColumn(column, c);
            continue;
        }
        for (int r = audit.firstRow; r <= audit.lastRow; ++r) {
            // Built only for a finding: most cells pass.
            const auto prefix = [&] { return audit.RowPrefix(r) + QStringLiteral("行：[") + column.Caption; };
            // Comes before the field type tests, so a quoted column is judged by its quote table
            // alone, whatever its type.
            if (column.IsQuate) {
                audit.CheckQuoteCell(column, c, r, audit.Clean(c, r));
            } else if (column.FieldType == kFieldDate) {
                const QString text = audit.Clean(c, r);
                // The cell's own date format decides how the text is read; the column's style
                // steps in only when the cell has no valid one.
                int style = cell.GetCellDateFormat(c, r, sheet);
                if (!IsDateStyle(style))
                    style = column.DateStyle;
                if (!CheckDateText(style, text))
                    run.Finding(c, r, prefix() + QStringLiteral("]日期格式错误！(可能为空或含非法字符)"));
            } else if (column.FieldType == kFieldInteger || column.FieldType == kFieldSingle ||
                       column.FieldType == kFieldDouble) {
                audit.NumberCell(column, c, r, column.FieldType == kFieldInteger);
            } else if (column.FieldType == kFieldYesNo) {
                const QString text = audit.Clean(c, r);
                if (text.isEmpty())
                    run.Finding(c, r, prefix() + QStringLiteral("]不能为空！"));
                else if (text != u"是" && text != u"否")
                    run.Finding(c, r, prefix() + QStringLiteral("]不是'是/否'类型！"));
            } else if (column.FieldType == kFieldText) {
                const QString text = audit.Clean(c, r);
                if (column.SizeNum > 0 && text.size() > column.SizeNum)
                    run.Finding(c, r,
                                prefix() + QStringLiteral("]不能超过") + QString::number(column.SizeNum) +
                                    QStringLiteral("位！"));
            }
        }
    }
    return run.Finish(audit.errorText);
}
