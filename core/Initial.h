#pragma once

#include "core/Session.h"

// 系统初始化: empties the business year — its units, its templates with
// their data tables, the rows of its report data tables — in one transaction
// over the system file and both yearly files.
struct InitialChoice {
    bool units = false;     // 基础数据
    bool templates = false; // 报表格式 (drops the data tables with them)
    bool data = true;       // 报表数据
};

// Empties the session's business year in the system file and the year's
// files. Throws AppError with SQLite's reason when any delete or drop fails;
// nothing is changed then.
void InitialiseYear(const TSession &session, const InitialChoice &choice);
