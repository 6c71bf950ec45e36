/*
 * Opens a series of dialogs one by one and checks which widget has the keyboard focus. Each entry
 * gives a caption, a function that builds the dialog, and the name of the widget expected to have
 * the focus. The shared helper does the opening and checking, so covering a new dialog takes one
 * more entry.
 */
#include "../support/DialogFocus.h"
#include "../support/TestHome.h"
#include "app/UntLogin.h"
#include "core/UntChangePW.h"
#include "core/UntSelFileDir.h"
#include "entry/UntImport.h"
#include "entry/UntImportData.h"
#include "entry/UntUpdateRow.h"
#include "exchange/UntAddEmail.h"
#include "query/UntAnalyseGuide.h"
#include "query/UntQueryGuide.h"
#include "units/UntForceModify.h"
#include "units/UntImportUnit.h"
#include "units/UntSelUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
class DialogFocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The year and the login come first because many of the dialogs are built from the
        // session.
        home.createYear(2026);
        home.loginAs("admin");
    }
    TestHome home;
};
} // namespace

// Every dialog opens with the keyboard in its first field, where the user
// starts typing or choosing; never on page tabs, a read-only field or none.
TEST_F(DialogFocusTest, DialogsOpenWithTheFirstFieldFocused)
{
    const TSession &s = home.session();
    // The builders hold s and home by reference, so they may only be called while this test is
    // running.
    ExpectFocusOnOpen({
        {"用户登录",
         [&] {
             // The login dialog needs FormShow called on it before it is handed over. The user
             // list is its first field only while no user is remembered; otherwise it starts on
             // the password.
             auto d = std::make_unique<TFrmLogin>(s, false);
             d->FormShow();
             return d;
         },
         "cmbUser"},
        {"修改密码",
         [&] { return std::make_unique<TFrmChangePW>(home.session().SystemDb, QStringLiteral("1")); },
         "EdtOld"},
        {"选择路径", [&] { return std::make_unique<TFrmSelFile>(); }, "ShellTreeView1"},
        {"强制修改", [&] { return std::make_unique<TfrmForceModify>(s, QStringLiteral("3333333")); },
         "edtDeptCode"},
        {"导入单位", [&] { return std::make_unique<TfrmImpUnit>(s, QStringLiteral("3333333")); }, "cbYear"},
        {"选择单位", [&] { return std::make_unique<TFrmSelUnit>(s); }, "tvUnit"},
        {"插入行", [&] { return std::make_unique<TFrmUpdateRow>(); }, "spetRows"},
        {"数据导入", [&] { return std::make_unique<TFrmImport>(s); }, "bbtFile"},
        {"导入设置", [&] { return std::make_unique<TFrmImportData>(s); }, "cbYear"},
        {"添加邮箱", [&] { return std::make_unique<TfrmAddEmail>(); }, "edtName"},
        {"查询向导", [&] { return std::make_unique<TFrmQueryGuide>(s); }, "cbQryName"},
        {"分析向导", [&] { return std::make_unique<TFrmAnalyseGuide>(s); }, "cbAnalyseName"},
    });
}
