/*
 * Shows the about box and measures its layout: the address must start 0 to 29 pixels after the end
 * of the caption's text, and not run past the window.
 */
#include "app/UntAbout.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace
{

TEST(AboutBox, AddressFollowsItsCaption)
{
    TFrmAbout about;
    about.show();
    const int captionEnd =
        about.Label2->geometry().left() + about.Label2->fontMetrics().horizontalAdvance(about.Label2->text());
    const int gap = about.lblEmail->geometry().left() - captionEnd;
    EXPECT_GE(gap, 0);
    EXPECT_LT(gap, 30);
    EXPECT_LE(about.lblEmail->geometry().right(), about.width());
    about.hide();
}

} // namespace
