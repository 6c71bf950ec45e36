#include "app/UntAbout.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace
{

TEST(AboutBox, AddressFollowsItsCaption)
{
    TFrmAbout about;
    about.show();
    const int gap = about.lblEmail->geometry().left() - about.Label2->geometry().right();
    EXPECT_GE(gap, 0);
    EXPECT_LT(gap, 30);
    EXPECT_LE(about.lblEmail->geometry().right(), about.width());
    about.hide();
}

} // namespace
