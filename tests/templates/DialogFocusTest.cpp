/*
 * Opens the template designer's dialogs on screen and checks where the keyboard starts and how
 * large the data selection dialog comes up. The fixture gives each test a home of its own with the
 * year 2026 and a logged-in user, and the dialogs that need a session get the one of that home.
 * The focus test hands over factories instead of finished dialogs, so that a dialog is built only
 * when its factory is called. The other two tests build one dialog and read its fields directly.
 */
#include "../support/DialogFocus.h"
#include "../support/TestHome.h"
#include "templates/Tags.h"
#include "templates/UntDataSel.h"
#include "templates/UntDataSelSub.h"
#include "templates/UntLoadStyle.h"
#include "templates/UntNewReport.h"
#include "templates/UntPrintSet.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

namespace
{
class TemplateDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.createYear(2026);
        home.loginAs("admin");
    }
    TestHome home;
};

// A cell tag of the data area: computed with a cross-table formula.
QString FormulaCellTag(const QString &formula)
{
    // Each SetTagItem call returns the tag with one more item filled, so the result has to be
    // passed on to the next call; dropping one result would lose that item.
    QString tag;
    tag = SetTagItem(tag, kDesignCellEditType, QStringLiteral("4"));
    tag = SetTagItem(tag, kDesignCellIsCanculate, QStringLiteral("True"));
    tag = SetTagItem(tag, kDesignCellCanculateType, QStringLiteral("2"));
    tag = SetTagItem(tag, kDesignCellFormula, formula);
    return tag;
}
} // namespace

// Every dialog of the designer opens with the keyboard in its first field.
TEST_F(TemplateDialogsTest, DialogsOpenWithTheFirstFieldFocused)
{
    const TSession &s = home.session();
    // The factories below capture s and none by reference, so both must live until
    // ExpectFocusOnOpen returns.
    const FieldList none;
    ExpectFocusOnOpen({
        {"报表属性设置", [&] { return std::make_unique<TFrmNewReport>(s); }, "EditCaption"},
        {"数据选择, head or tail",
         [&] {
             // The third argument picks the page, from 0 for head or tail to 4 for a cell, and the
             // field that should get the focus changes with it.
             return std::make_unique<TFrmDataSel>(s, 1, 0, "A", "1", QString(), none, QString(),
                                                  TBudgetType::Budget);
         },
         "RbFixedText"},
        {"数据选择, column",
         [&] {
             return std::make_unique<TFrmDataSel>(s, 1, 1, "A", "4", QString(), none, QString(),
                                                  TBudgetType::Budget);
         },
         "EditFName"},
        {"数据选择, enumeration",
         [&] {
             return std::make_unique<TFrmDataSel>(s, 1, 2, "A", "4", QString(), none, QString(),
                                                  TBudgetType::Budget);
         },
         "ChkQuate"},
        {"数据选择, calculated column",
         [&] {
             return std::make_unique<TFrmDataSel>(s, 1, 3, "A", "4", QString(), none, QString(),
                                                  TBudgetType::Budget);
         },
         "ChkCanculate"},
        {"数据选择, cell",
         [&] {
             return std::make_unique<TFrmDataSel>(s, 0, 4, "A", "4", QString(), none, QString(),
                                                  TBudgetType::Budget);
         },
         "CmbEditType"},
        {"条件设置", [&] { return std::make_unique<TFrmDataSel_sub>(s, 0, QString(), none, QString()); },
         "LstFields"},
        {"公式设置", [&] { return std::make_unique<TFrmDataSel_sub>(s, 1, QString(), none, QString()); },
         "LstColumns"},
        {"表样导入", [&] { return std::make_unique<TFrmLoadStyle>(s, 0, 1, TBudgetType::Budget); },
         "CmbYear"},
        {"页面设置", [&] { return std::make_unique<TFrmPrintSet>(); }, "CmbPaper"},
    });
}

// The first thing typed into 报表属性设置 lands in 标识.
TEST_F(TemplateDialogsTest, TypingIntoANewReportFillsItsIdentifier)
{
    TFrmNewReport dialog(home.session());
    FocusOnOpen(dialog);
    // The keys go to whatever widget holds the focus, not to EditCaption by name, so the check
    // below fails if the dialog opens on another field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Housing"));
    EXPECT_EQ(dialog.EditCaption->text(), QStringLiteral("Housing"));
}

// 数据选择 is as large as the page it shows, and a long formula shows whole.
TEST_F(TemplateDialogsTest, DataSelectionShowsALongFormulaWhole)
{
    const QString formula = QStringLiteral(
        "([2026年住房补贴发放情况表].[住房补贴金额]:3)+([2026年住房公积金缴存表].[单位缴存额]:7)");
    TFrmDataSel dialog(home.session(), 0, 4, "C", "5", FormulaCellTag(formula), FieldList(), QString(),
                       TBudgetType::Budget);
    dialog.show();
    // The widths and heights compared below are settled only once the window is laid out and on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *field = dialog.EditCellFormula;
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), formula);
    const int needed = field->fontMetrics().horizontalAdvance(formula);
    const QMargins margins = field->textMargins() + field->contentsMargins();
    // The text must fit into the contents rectangle less both margins and another 4 px: with 600
    // px and no margins the formula may take up to 596 px.
    EXPECT_LE(needed, field->contentsRect().width() - margins.left() - margins.right() - 4)
        << "field " << field->width() << " px for a formula of " << needed << " px";
    // The field is read-only and looks it.
    EXPECT_EQ(field->palette().color(QPalette::Base), dialog.palette().color(QPalette::Window));
    // Not sized for the largest of the pages it does not show.
    EXPECT_LT(dialog.height(), 450);
}
