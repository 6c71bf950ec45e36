/*
 * Tests small pieces of the user interface without starting the program: the build text, the tool
 * bar handling of TFrmParentshow and the progress box. The form tests build a real form, show it
 * and let pending events run before they look at visibility or focus. The progress tests follow
 * the global frmShowProgress, which is set while a guard has its box open and null again once that
 * guard is gone, so the guards live in blocks of their own where the end state matters.
 */
#include "app/MenuProfile.h"
#include "core/UntParentshow.h"
#include "core/UntShowProgress.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

TEST(AboutBox, BuildTextComesFromTheUtcFileTime)
{
    // The UTC date supplies the six digits after Build: 9 May 2007 gives 070509.
    EXPECT_EQ(BuildTextFor(QDateTime(QDate(2007, 5, 9), QTime(23, 0), QTimeZone::utc())), "Build07050901");
    // 01:00 on the 10th in UTC+8 is still the 9th in UTC.
    EXPECT_EQ(BuildTextFor(QDateTime(QDate(2007, 5, 10), QTime(1, 0), QTimeZone(8 * 3600))), "Build07050901");
    EXPECT_TRUE(BuildTextOfFile("/no/such/program").isEmpty());
}

TEST(FeatureForm, ToolItemsAreShownHiddenAndEnabledThroughTheirActions)
{
    TFrmParentshow form;
    QToolButton *hidden = form.AddToolButton(QStringLiteral("tbHidden"), QStringLiteral("甲"));
    QToolButton *shown = form.AddToolButton(QStringLiteral("tbShown"), QStringLiteral("乙"));
    QToolButton *disabled = form.AddToolButton(QStringLiteral("tbDisabled"), QStringLiteral("丙"));
    // A QToolBar rules the visibility of its widgets through their actions, so hiding the button
    // itself would not last.
    TFrmParentshow::SetToolItemVisible(hidden, false);
    disabled->setEnabled(false);
    form.resize(600, 200);
    form.show();
    QApplication::processEvents();
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(disabled->isVisible());

    // Hiding and showing again keeps what was last enabled, set on the
    // widget or through the base.
    for (QToolButton *b : {hidden, shown, disabled}) {
        TFrmParentshow::SetToolItemVisible(b, false);
        TFrmParentshow::SetToolItemVisible(b, true);
    }
    // The arguments are visible, then enabled: shown stays on the bar but is disabled, and the
    // hide and show that follow must not enable it again.
    TFrmParentshow::SetToolItemState(shown, true, false);
    TFrmParentshow::SetToolItemVisible(shown, false);
    TFrmParentshow::SetToolItemVisible(shown, true);
    TFrmParentshow::SetToolItemVisible(hidden, false);
    // The enabled state changes twice while the button is off the bar. It ends as enabled, and the
    // next call then shows it in that state.
    TFrmParentshow::SetToolItemEnabled(hidden, false);
    TFrmParentshow::SetToolItemEnabled(hidden, true);
    TFrmParentshow::SetToolItemState(hidden, true, true);
    QApplication::processEvents();
    for (QToolButton *b : {hidden, shown, disabled})
        EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
    EXPECT_TRUE(hidden->isEnabled());
    EXPECT_FALSE(shown->isEnabled());
    EXPECT_FALSE(disabled->isEnabled());
    TFrmParentshow::SetToolItemVisible(disabled, false);
    TFrmParentshow::SetToolItemEnabled(disabled, true);
    TFrmParentshow::SetToolItemVisible(disabled, true);
    EXPECT_TRUE(disabled->isVisible());
    EXPECT_TRUE(disabled->isEnabled()) << "enabled while off the bar";
    ASSERT_NE(TFrmParentshow::ToolItemAction(shown), nullptr);
    EXPECT_EQ(form.ToolBar1->widgetForAction(TFrmParentshow::ToolItemAction(shown)), shown);

    // A control on no tool bar is set directly.
    QLabel plain(QStringLiteral("丁"), form.ClientArea());
    form.ClientLayout()->addWidget(&plain);
    EXPECT_EQ(TFrmParentshow::ToolItemAction(&plain), nullptr);
    TFrmParentshow::SetToolItemVisible(&plain, false);
    EXPECT_FALSE(plain.isVisible());
}

TEST(FeatureForm, TheKeyboardStaysOffTheToolBar)
{
    // A form that opened with its focus on 关闭 closed at the first Space.
    TFrmParentshow form;
    form.AddToolButton(QStringLiteral("tbEdit"), QStringLiteral("编辑"));
    auto *first = new QLineEdit(form.ClientArea());
    auto *second = new QLineEdit(form.ClientArea());
    form.ClientLayout()->addWidget(first);
    form.ClientLayout()->addWidget(second);
    form.show();
    form.activateWindow();
    QApplication::processEvents();
    first->setFocus();
    // Four Tabs are more than the two edits need, so the focus has to wrap around. If a tool
    // button were part of the tab chain, one of these rounds would find it focused.
    for (int i = 0; i < 4; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == first || focus == second)
            << (focus ? focus->objectName().toStdString() : "none");
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Space presses a focused button but only types into a line edit, so the form must still be
    // open afterwards.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(form.isVisible());
}

TEST(ProgressBox, GuardShowsTheTextAndFreesTheBox)
{
    {
        TProgressGuard guard(QStringLiteral("正在初始化报表......"));
        ASSERT_NE(frmShowProgress, nullptr);
        EXPECT_TRUE(frmShowProgress->isVisible());
        EXPECT_EQ(frmShowProgress->DisplayText(), QStringLiteral("正在初始化报表......"));
        guard.SetDisplay(QStringLiteral("正在查询数据......"));
        EXPECT_EQ(frmShowProgress->lblDisplay->text(), QStringLiteral("正在查询数据......"));
    }
    EXPECT_EQ(frmShowProgress, nullptr);
}

TEST(ProgressBox, ADelayedGuardShowsOnlyOnceTheDelayHasPassed)
{
    {
        // An hour cannot pass within the test, so neither Tick nor SetDisplay may create the box.
        TProgressGuard quick(QStringLiteral("正在保存数据......"), std::chrono::hours(1));
        quick.Tick();
        quick.SetDisplay(QStringLiteral("正在刷新数据......"));
        EXPECT_FALSE(quick.Shown());
        EXPECT_EQ(frmShowProgress, nullptr) << "no box for work that ends in time";
    }
    TProgressGuard slow(QStringLiteral("正在保存数据......"), std::chrono::milliseconds(0));
    EXPECT_EQ(frmShowProgress, nullptr) << "nothing before the first step ends";
    // Even with a delay of zero the constructor opens nothing; the first Tick finds the delay over
    // and shows the box with the text given at construction.
    slow.Tick();
    ASSERT_NE(frmShowProgress, nullptr);
    EXPECT_TRUE(frmShowProgress->isVisible());
    EXPECT_EQ(frmShowProgress->DisplayText(), QStringLiteral("正在保存数据......"));
}

} // namespace
