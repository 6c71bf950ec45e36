#pragma once

#include "core/Outcome.h"

// Shows the messages of a logic outcome in their order, information in the
// "提示信息" box and errors in the "错误信息" box. Returns outcome.ok.
bool ShowNotices(const TOutcome &outcome);

// Makes the data module's "sql执行失败！" reports appear as information boxes
// (the program at start, and the tests that answer the boxes).
void ShowSqlFailuresInBoxes();
