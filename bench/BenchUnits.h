// Shared pieces of the unit benchmarks: a generated unit tree and the main()
// of a benchmark program that opens windows.
#pragma once

#include "Paired.h"
#include "bench/BenchSession.h"
#include "core/Database.h"
#include "platform/Allocator.h"

#include <QApplication>
#include <QString>
#include <benchmark/benchmark.h>

#include <functional>

namespace bench
{

inline constexpr int kUnitYear = 2026;

// parent's code followed by a three-digit segment
inline QString UnitCode(const QString &parent, int i)
{
    return parent + QStringLiteral("%1").arg(i, 3, 10, QChar('0'));
}

inline void InsertUnit(const QString &code, const QString &parent, const QString &parentName, int level,
                       bool leaf)
{
    const QString name = QStringLiteral("单位") + code;
    bench::Databases().ADOConn.Exec(
        "insert into Unit(CurYear, Dept_Code, UnitTypeCode, UnitTypeName, UnitCode, ParenCode, Name, "
        "Benelux, IDClass, IsDept, IsLeaf, IsAtBJ) values(?,?,'01','行政单位',?,?,?,?,?,?,?,1)",
        {kUnitYear, code.left(3), code, parent.isEmpty() ? code : parent, name,
         parentName.isEmpty() ? name : parentName + "/" + name, level, level == 1, leaf});
}

// count units of the year over seven levels: every unit has four sub-units
// until the count is reached. The caller brackets it in a transaction.
inline void FillUnitTree(int count)
{
    int made = 0;
    std::function<void(const QString &, const QString &, int)> grow =
        [&](const QString &parent, const QString &parentName, int level) {
            for (int i = 1; i <= 4 && made < count; ++i) {
                const QString code = UnitCode(parent, i);
                const QString name = parentName + "/" + QStringLiteral("单位") + code;
                InsertUnit(code, parent, parentName, level, level == 7);
                ++made;
                if (level < 7)
                    grow(code, name, level + 1);
            }
        };
    for (int dept = 1; made < count; ++dept) {
        const QString code = UnitCode(QString(), dept);
        InsertUnit(code, QString(), QString(), 1, false);
        ++made;
        grow(code, QStringLiteral("单位") + code, 2);
    }
}

// Set by a benchmark whose work did not do what it measures; the program
// then ends with a failure.
inline bool &FailedFlag()
{
    static bool failed = false;
    return failed;
}

inline void Fail(benchmark::State &state, const char *why)
{
    FailedFlag() = true;
    state.SkipWithError(why);
}

// main() of a benchmark program whose benchmarks create widgets; non-zero
// when a benchmark failed.
inline int RunWidgetBenchmarks(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program starts: the memory figures are the program's.
    FixAllocatorThresholds();
    QApplication app(argc, argv);
    RunInterleaved(argc, argv);
    return FailedFlag() ? 1 : 0;
}

} // namespace bench
