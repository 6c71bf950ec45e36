/*
 * Checks that a sheet of a TCell5 survives SaveFile and OpenFile, and that a save or open that is
 * refused changes nothing. Draw fills a sheet, a test saves it into its own QTemporaryDir and
 * opens it in a second TCell5, and ExpectSameSheet compares the two. SaveFile takes the sheet
 * index as its second argument, OpenFile as its third; both return 1 on success and 0 on refusal.
 * Damaged files are made from the bytes of a good one with ReadAll and WriteAll. The last test
 * covers removing leftovers of interrupted saves, which are recognised by name.
 */
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace sheet;

namespace
{

// A file that cannot be opened reads as empty, just like a file without bytes, so a test that
// needs content checks the size afterwards, as MalformedFilesChangeNothing does.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Has to return void because ASSERT_TRUE leaves through a bare return. That ends this helper only;
// the calling test runs on with the failure recorded.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // WriteOnly empties a file that already exists, so a short content written after a longer one
    // has no old tail behind it. The bytes are flushed when f goes out of scope, before the caller
    // opens the path.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A sheet that uses every property the file must carry.
void Draw(TCell5 &cell, int sheet)
{
    // The counts are set first because the calls below address cells and columns within them.
    // Indices start at 0, so 40 columns end at 39, the last one sized further down.
    cell.SetColCount(40, sheet);
    cell.SetRowCount(30, sheet);
    // Row 0 and column 0 have no cell name, so no formula can refer to them, yet they hold tags
    // like other cells. These two tags make sure the file carries them.
    cell.SetCellTag(3, 0, sheet, "D|12|FName|2|10|标题|False|False|1|False|False|False");
    cell.SetCellTag(0, 6, sheet, "77");
    cell.SetCellString(1, 1, sheet, "住房改革支出预算表");
    cell.MergeCells(1, 1, 6, 2, sheet);
    // The cell holds an index, not the face name. SavedSheetComesBackWhole turns the loaded index
    // back into a name, so the name itself has to come through the file.
    cell.SetCellFont(1, 1, sheet, TCell5::FindFontIndex("A Face Only This Test Has", 1));
    cell.SetCellFontSize(1, 1, sheet, 18);
    cell.SetCellFontStyle(1, 1, sheet, FontBold | FontUnderline);
    cell.SetCellAlign(1, 1, sheet, AlignHCenter | AlignVCenter);
    cell.SetCellTextStyle(1, 1, sheet, TextWrap);
    cell.SetCellBackColor(2, 5, sheet, TCell5::FindColorIndex(0x123456, 1));
    // A value with more digits than are shown tells number and text apart: with 2 decimals the
    // cell reads 12.35 while formulas still add 12.345.
    cell.SetCellDouble(2, 6, sheet, 12.345);
    cell.SetCellDecimals(2, 6, sheet, 2);
    cell.SetCellDataType(2, 6, sheet, DataNumber);
    cell.SetCellInputMode(2, 6, sheet, InputDecimal);
    cell.SetCellDouble(3, 6, sheet, 7);
    // AB3 is column 28, row 3: inside the grid but blank, so it counts as 0 and the result is
    // 12.345 + 7 - 0 = 19.345.
    cell.SetCellFormula(4, 6, sheet, "B6+C6-AB3");
    cell.SetCellTag(4, 6, sheet, "3|True|1|9|合计|(IsAtBJ=True)||B6+C6");
    cell.SetCellDataType(5, 6, sheet, DataDate);
    cell.SetCellDateFormat(5, 6, sheet, 22);
    cell.SetCellString(5, 6, sheet, "2009-01-02");
    cell.SetCellChoiceList(6, 6, sheet, "是\r\n否\r\n", 4);
    cell.SetCellInputMode(7, 6, sheet, InputLocked);
    cell.SetCellFormula(8, 6, sheet, "sum(B6:C6)");
    cell.DrawRangeBorder(1, 6, 8, 8, RangeGrid, 2, -1, sheet);
    cell.SetCellBorder(2, 7, sheet, SideDiagonal, 7);
    cell.SetRowHeight(1, 33, 1, sheet);
    cell.SetColWidth(1, 50, 0, sheet);
    cell.SetColWidth(1, 120, 39, sheet);
    cell.ShowGridLines(0, sheet);
    cell.SetScreenScale(sheet, 1.5);
    cell.SetSheetEditMode(sheet, 2);
    cell.SetPaperSize(PaperA3, sheet);
    cell.SetPaperOrient(OrientLandscape, sheet);
    cell.SetPrintMargins(200, 150, 100, 50, sheet);
    cell.SetPageFooter("&D", "中", "第&P页/共&S页", sheet);
    cell.SetPrintHeaderRows(1, 5, sheet);
    cell.FreezeHeaderRows(1, 5, sheet);
    cell.FreezeLeadingCols(1, 2, sheet);
    cell.SetSheetExportSwitch(sheet, 1);
}

// Compares what the file is expected to carry. The sheet label is left out on purpose, since
// opening a file keeps the label of the receiving sheet.
void ExpectSameSheet(TCell5 &a, int sa, TCell5 &b, int sb)
{
    const SheetData &x = a.Sheet(sa);
    const SheetData &y = b.Sheet(sb);
    // The counts must match before the loops start, because they run over the size of x and use
    // the same indices on b. A failed ASSERT ends this helper, not the test that called it.
    ASSERT_EQ(x.rowCount, y.rowCount);
    ASSERT_EQ(x.colCount, y.colCount);
    EXPECT_EQ(x.rowHeights, y.rowHeights);
    EXPECT_EQ(x.colWidths, y.colWidths);
    EXPECT_EQ(x.merges, y.merges);
    for (int r = 0; r < x.rowCount; ++r)
        for (int c = 0; c < x.colCount; ++c) {
            EXPECT_EQ(a.GetCellString(c, r, sa), b.GetCellString(c, r, sb)) << c << "," << r;
            EXPECT_EQ(a.GetCellTag(c, r, sa), b.GetCellTag(c, r, sb)) << c << "," << r;
            EXPECT_EQ(a.GetCellFormula(c, r, sa), b.GetCellFormula(c, r, sb)) << c << "," << r;
            EXPECT_EQ(a.GetCellDouble(c, r, sa), b.GetCellDouble(c, r, sb)) << c << "," << r;
            // The whole format is compared, including its font and colour indices. Both objects
            // live in one process and FindFontIndex and FindColorIndex are static, so equal faces
            // and colours are expected to have equal indices.
            EXPECT_EQ(a.GetCellFormat(c, r, sa), b.GetCellFormat(c, r, sb)) << c << "," << r;
        }
    EXPECT_EQ(x.gridLines, y.gridLines);
    EXPECT_EQ(x.screenScale, y.screenScale);
    EXPECT_EQ(x.editMode, y.editMode);
    EXPECT_EQ(x.paperSize, y.paperSize);
    EXPECT_EQ(x.paperOrient, y.paperOrient);
    for (int side = 0; side < 4; ++side)
        EXPECT_EQ(a.GetPrintMargin(side, sa), b.GetPrintMargin(side, sb));
    for (int part = 0; part < 3; ++part)
        EXPECT_EQ(a.GetPageFooter(part, sa), b.GetPageFooter(part, sb));
    EXPECT_EQ(x.printHeaderFirst, y.printHeaderFirst);
    EXPECT_EQ(x.printHeaderLast, y.printHeaderLast);
    EXPECT_EQ(x.freezeRowLast, y.freezeRowLast);
    EXPECT_EQ(x.freezeColLast, y.freezeColLast);
    EXPECT_EQ(x.exportSwitch, y.exportSwitch);
}

TEST(SheetFile, SavedSheetComesBackWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("2009/Cell/2009_1_37.rep");
    // The folder is made beforehand because SaveFile does not create one;
    // FailedSaveKeepsTheOldFile relies on that refusal.
    QDir().mkpath(dir.filePath("2009/Cell"));
    TCell5 source;
    source.AppendSheet(1);
    Draw(source, 1);
    ASSERT_EQ(source.SaveFile(path, 1, 0), 1) << source.LastFileError().toStdString();

    TCell5 target;
    // The sheet is saved from index 1 and opened at index 2, so a mix-up of source and target
    // index cannot go unnoticed. Sheet 0 of the target stays as a witness that nothing else was
    // written.
    target.AppendSheet(2);
    target.SetSheetLabel(2, "keeps its label");
    ASSERT_EQ(target.OpenFile(path, 0, 2), 1) << target.LastFileError().toStdString();
    ExpectSameSheet(source, 1, target, 2);
    EXPECT_EQ(target.GetCellString(2, 6, 2), "12.35");
    EXPECT_EQ(target.GetFontName(target.GetCellFont(1, 1, 2)), "A Face Only This Test Has");
    EXPECT_EQ(TCell5::GetColor(target.GetCellBackColor(2, 5, 2)), 0x123456);
    EXPECT_EQ(target.GetSheetLabel(2), "keeps its label");
    EXPECT_EQ(target.GetRowCount(0), DefaultRowCount) << "other sheets untouched";
    // Formulas work after loading.
    target.SetCellDouble(3, 6, 2, 8);
    // H6 holds sum(B6:C6). With C6 raised from 7 to 8 it gives 12.345 + 8 = 20.345, which also
    // shows that B6 was saved with its full value; the shown 12.35 would have given 20.35.
    EXPECT_DOUBLE_EQ(target.GetCellDouble(8, 6, 2), 20.345);
}

// Equal formats read from a file are held in common; a change to one cell's
// format after loading touches no other cell, written or blank.
TEST(SheetFile, LoadedCellsChangeTheirFormatsAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.rep");
    TCell5 source;
    source.SetColCount(6, 0);
    source.SetRowCount(6, 0);
    // Eight cells get the same format and differ only in their values, so the loaded sheet has
    // equal formats to share. The rest of the 6 by 6 grid stays blank.
    for (int r = 2; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            source.SetCellDecimals(c, r, 0, 3);
            source.SetCellFont(c, r, 0, TCell5::FindFontIndex("A Face Only This Test Has", 1));
            source.SetCellDouble(c, r, 0, c);
        }
    ASSERT_EQ(source.SaveFile(path, 0, 0), 1) << source.LastFileError().toStdString();
    TCell5 target;
    ASSERT_EQ(target.OpenFile(path, 0, 0), 1) << target.LastFileError().toStdString();
    // Both formats are copied by value before the edits. References into the sheet could follow
    // the changes and make the comparisons below pass for nothing.
    const CellFormat written = target.GetCellFormat(1, 2, 0);
    const CellFormat blank = target.GetCellFormat(5, 5, 0);
    ASSERT_EQ(written, source.GetCellFormat(1, 2, 0));
    ASSERT_EQ(blank, source.GetCellFormat(5, 5, 0));
    // One written cell and one blank cell are changed. The blank one at (5,4) lies between (5,3)
    // and (5,5), which must both keep the blank format.
    target.SetCellDecimals(2, 2, 0, 1);
    target.SetCellAlign(5, 4, 0, AlignRight);
    EXPECT_EQ(target.GetCellDecimals(2, 2, 0), 1);
    EXPECT_EQ(target.GetCellAlign(5, 4, 0), AlignRight);
    for (int r = 2; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            if (r != 2 || c != 2) {
                EXPECT_EQ(target.GetCellFormat(c, r, 0), written) << c << "," << r;
            }
    EXPECT_EQ(target.GetCellFormat(5, 5, 0), blank);
    EXPECT_EQ(target.GetCellFormat(5, 3, 0), blank);
    // The value 2 was saved with 3 decimals; the text with one decimal shows that the new format
    // is really used for display.
    EXPECT_EQ(target.GetCellString(2, 2, 0), "2.0");
}

// A formula's text is measured and then written straight into the file:
// cell names at every boundary of their digits and letters come back as
// they were, far outside the sheet included.
TEST(SheetFile, FormulaNamesComeBackAsWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("names.rep");
    // The names step through 1 to 7 digits and 1 to 4 letters, with pairs on both sides of a
    // change in length such as I9 and J10, Z99 and AA100, or AAB99999 and ZZZ100000. A length
    // measured one too short or too long would damage the text that follows.
    const QStringList formulas{"A1+I9-J10",         "Z99+AA100-AZ999",       "sum(BA1000:ZZ9999)",
                               "AAA10000+AAB99999", "ZZZ100000-ABCD1234567", "sum(A1:B2,XFD1048576)+3.5"};
    TCell5 source;
    source.SetColCount(4, 0);
    source.SetRowCount(formulas.size() + 1, 0);
    for (int k = 0; k < formulas.size(); ++k)
        ASSERT_TRUE(source.SetCellFormula(1, k + 1, 0, formulas[k])) << formulas[k].toStdString();
    ASSERT_EQ(source.SaveFile(path, 0, 0), 1) << source.LastFileError().toStdString();
    TCell5 target;
    ASSERT_EQ(target.OpenFile(path, 0, 0), 1) << target.LastFileError().toStdString();
    for (int k = 0; k < formulas.size(); ++k) {
        EXPECT_EQ(target.GetCellFormula(1, k + 1, 0), source.GetCellFormula(1, k + 1, 0));
        // Comparing with the source alone would miss an error made already on entry, so the typed
        // text is checked too. Case is levelled because entry may change it: function names are
        // kept in lower case, cell names in upper case.
        EXPECT_EQ(target.GetCellFormula(1, k + 1, 0).toUpper(), formulas[k].toUpper());
    }
}

// A sheet of megabytes goes to the file in several pieces: the bytes stay
// those of the format (size and digest pinned) and open again whole.
TEST(SheetFile, LargeSheetKeepsItsBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("large.rep");
    constexpr int Cols = 30, Rows = 400;
    const int faces[] = {TCell5::FindFontIndex("Large Sheet Face One", 1),
                         TCell5::FindFontIndex("Large Sheet Face Two", 1)};
    const int colors[] = {TCell5::FindColorIndex(0x204060, 1), TCell5::FindColorIndex(0x00ff7f, 1)};
    TCell5 source;
    // Without this each of the more than ten thousand formulas entered below could set off a
    // recalculation.
    source.SetCalcManaually(true);
    source.SetColCount(Cols + 1, 0);
    source.SetRowCount(Rows + 1, 0);
    for (int r = 1; r <= Rows; ++r)
        for (int c = 1; c <= Cols; ++c) {
            // In row 1 this skips columns 3, 14 and 25, as 30 + 3 = 33 is divisible by 11. The
            // gaps move from row to row, so blanks fall at different places.
            if ((r * Cols + c) % 11 == 0)
                continue; // blank cells are left out of the file
            source.SetCellDouble(c, r, 0, r * 0.25 + c);
            source.SetCellTag(c, r, 0, QStringLiteral("3|True|%1|%2|合计||True|").arg(r).arg(c));
            source.SetCellFont(c, r, 0, faces[r % 2]);
            if (c % 7 == 0)
                source.SetCellBackColor(c, r, 0, colors[(r / 3) % 2]);
            source.SetCellBorder(c, r, 0, c % 4, 2);
            // Row 1 holds plain numbers, because the row above it has no cell names. Further down
            // each formula takes the cell above and its right neighbour, wrapping at the last
            // column: E2 gets E1+2.5-F1 and AD2 gets AD1+2.5-A1.
            if (r > 1)
                source.SetCellFormula(c, r, 0,
                                      source.GetCellName(c, r - 1) + (c % 5 == 0 ? "+2.5-" : "+") +
                                          source.GetCellName(c % Cols + 1, r - 1));
        }
    ASSERT_EQ(source.SaveFile(path, 0, 0), 1) << source.LastFileError().toStdString();
    const QByteArray bytes = ReadAll(path);
    // Size and digest depend on the cells drawn above as well as on the format, so changing a
    // value, tag or face in the loop changes them too.
    EXPECT_EQ(bytes.size(), 1661422);
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString(),
              "b4986df40d17af704f83e0567c7a7545b49dbdb1");

    TCell5 target;
    ASSERT_EQ(target.OpenFile(path, 0, 0), 1) << target.LastFileError().toStdString();
    // None of these cells is one of the blanks. A1 has no formula, G3 is in a coloured column and
    // uses 0x00ff7f, and AD200 wraps around to A199.
    for (const auto &[c, r] : {std::pair{1, 1}, {7, 3}, {30, 200}, {15, 400}, {11, 399}}) {
        SCOPED_TRACE(source.GetCellName(c, r).toStdString());
        EXPECT_EQ(target.GetCellFormula(c, r, 0), source.GetCellFormula(c, r, 0));
        EXPECT_EQ(target.GetCellTag(c, r, 0), source.GetCellTag(c, r, 0));
        EXPECT_EQ(target.GetFontName(target.GetCellFont(c, r, 0)),
                  source.GetFontName(source.GetCellFont(c, r, 0)));
        EXPECT_EQ(TCell5::GetColor(target.GetCellBackColor(c, r, 0)),
                  TCell5::GetColor(source.GetCellBackColor(c, r, 0)));
    }
}

TEST(SheetFile, MalformedFilesChangeNothing)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.rep");
    TCell5 source;
    Draw(source, 0);
    ASSERT_EQ(source.SaveFile(good, 0, 0), 1);
    const QByteArray bytes = ReadAll(good);
    // Guards the byte positions used below: the version field at 8, the middle and the last byte.
    ASSERT_GT(bytes.size(), 100);

    auto flipped = [&](qsizetype at) {
        QByteArray b = bytes;
        // XOR with a value other than zero changes the byte whatever it was, so the copy is sure
        // to differ from the good file.
        b[at] = char(b[at] ^ 0x5A);
        return b;
    };
    QByteArray newer = bytes;
    newer[8] = char(newer[8] + 1); // version field
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"empty", QByteArray()},
        {"other file", QByteArray("PK\x03\x04 not a sheet at all, just some bytes of another kind")},
        {"truncated", bytes.left(bytes.size() / 2)},
        {"byte changed in the cells", flipped(bytes.size() / 2)},
        {"checksum changed", flipped(bytes.size() - 1)},
        {"newer version", newer},
        {"extra bytes", bytes + "tail"},
    };
    for (const auto &[name, content] : cases) {
        const QString path = dir.filePath("bad.rep");
        WriteAll(path, content);
        // Each case gets a new target with a known text and tag. If loading wrote into the sheet
        // before the whole file was checked, these or the column count, which Draw set to 40,
        // would give it away.
        TCell5 target;
        target.SetCellString(1, 1, 0, "before");
        target.SetCellTag(1, 1, 0, "tag");
        EXPECT_EQ(target.OpenFile(path, 0, 0), 0) << name;
        EXPECT_FALSE(target.LastFileError().isEmpty()) << name;
        EXPECT_EQ(target.GetCellString(1, 1, 0), "before") << name;
        EXPECT_EQ(target.GetCellTag(1, 1, 0), "tag") << name;
        EXPECT_EQ(target.GetColCount(0), DefaultColCount) << name;
    }
    TCell5 target;
    EXPECT_EQ(target.OpenFile(dir.filePath("missing.rep"), 0, 0), 0);
    // The same file is readable, so the refusal here comes from the sheet index alone.
    EXPECT_EQ(target.OpenFile(good, 0, 5), 0) << "no such sheet";
}

TEST(SheetFile, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.rep");
    TCell5 cell;
    cell.SetCellString(1, 1, 0, "old");
    ASSERT_EQ(cell.SaveFile(path, 0, 0), 1);
    const QByteArray before = ReadAll(path);
    EXPECT_EQ(cell.SaveFile(dir.filePath("no/such/folder/sheet.rep"), 0, 0), 0);
    EXPECT_FALSE(cell.LastFileError().isEmpty());
    // The path names the existing good file: a bad index must be noticed before that file is
    // replaced.
    EXPECT_EQ(cell.SaveFile(path, 7, 0), 0) << "no such sheet";
    // Written in full, then refused at the rename: a folder holds the name.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.rep"));
    EXPECT_EQ(cell.SaveFile(dir.filePath("taken.rep"), 0, 0), 0);
    EXPECT_FALSE(cell.LastFileError().isEmpty());
    EXPECT_EQ(ReadAll(path), before);
    // The folder taken.rep is not listed because only files are asked for; a temporary left by the
    // refused rename would appear beside sheet.rep.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"sheet.rep"})
        << "no temporary left behind";
}

} // namespace

namespace
{
// What a kill between naming a new sheet file and the rename leaves is
// removed at the next start; nothing else in the folder is touched.
TEST(SheetFile, InterruptedWritesAreRemovedAndNothingElse)
{
    QTemporaryDir dir;
    // A leftover has a name, then .rep in either case, a dot and exactly six letters or digits.
    // The names to keep each miss one part: no suffix, three or seven characters, another
    // extension, a hyphen, or nothing before .rep.
    const struct {
        const char *name;
        bool removed;
    } cases[] = {
        {"2026_1_4.rep.KVJeOu", true},  {"2026_1_4.REP.a1B2c3", true},   {"2026_1_4.rep", false},
        {"2026_1_4.rep.abc", false},    {"2026_1_4.rep.abcdefg", false}, {"notes.txt.ABCDEF", false},
        {"2026_1_4.rep.ab-cde", false}, {".rep.ABCDEF", false},
    };
    for (const auto &c : cases) {
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The name fits the pattern, but it belongs to a folder, which has to stay.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.rep.ABCDEF"));
    RemoveInterruptedSheetFiles(dir.path());
    for (const auto &c : cases)
        EXPECT_EQ(QFile::exists(dir.filePath(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(dir.filePath("sub.rep.ABCDEF")).isDir());
}
} // namespace
