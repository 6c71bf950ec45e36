#pragma once

#include "core/Outcome.h"

class AppError;

// Shows the messages of a logic outcome in their order, information in the
// "提示信息" box and errors in the "错误信息" box. Returns outcome.ok.
bool ShowNotices(const TOutcome &outcome);

// A statement of the work a window ran failed: "sql执行失败！" in an error
// box, SQLite's reason as its detail.
void ShowSqlFailure(const AppError &error);
