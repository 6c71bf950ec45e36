#pragma once

// Results of the four-button overwrite question (ShowOverwriteDialog). Kept
// apart from the message layer so that logic can take a window's answer.
enum OverwriteAnswer : int {
    OverwriteYes = 6,      // 覆盖
    OverwriteNo = 7,       // 取消
    OverwriteNoToAll = 9,  // 全部取消
    OverwriteYesToAll = 10 // 全部覆盖
};
