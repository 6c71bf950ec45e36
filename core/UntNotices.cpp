#include "core/UntNotices.h"

#include "platform/Messages.h"

bool ShowNotices(const TOutcome &outcome)
{
    for (const TNotice &notice : outcome.notices) {
        if (notice.kind == TNotice::Error)
            ShowError(notice.text);
        else
            ShowInfo(notice.text);
    }
    return outcome.ok;
}
