#pragma once

#include "core/Outcome.h"

// Shows the messages of a logic outcome in their order, information in the
// "提示信息" box and errors in the "错误信息" box. Returns outcome.ok.
bool ShowNotices(const TOutcome &outcome);
