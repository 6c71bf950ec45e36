#include "platform/Messages.h"
#include "platform/UntMessageDlg.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

TEST(Messages, AnswererRecordsEveryMessageWithItsCaption)
{
    ScriptedAnswerer answers;
    answers.queueYesNo(false);
    answers.queueOverwrite(OverwriteNoToAll);

    ShowInfo(QStringLiteral("已保存"));
    ShowError(QStringLiteral("出错了"), QStringLiteral("detail"));
    EXPECT_FALSE(AskYesNo(QStringLiteral("是否删除？"), QStringLiteral("提示")));
    EXPECT_EQ(ShowOverwriteDialog(QStringLiteral("a.txt"), QStringLiteral("覆盖")), OverwriteNoToAll);

    ASSERT_EQ(answers.messages().size(), 4);
    EXPECT_EQ(answers.messages()[0].kind, MessageKind::Info);
    EXPECT_EQ(answers.messages()[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(answers.messages()[1].kind, MessageKind::Error);
    EXPECT_EQ(answers.messages()[1].caption, QStringLiteral("错误信息"));
    EXPECT_EQ(answers.messages()[1].text, QStringLiteral("出错了"));
    EXPECT_EQ(answers.messages()[2].caption, QStringLiteral("提示"));
    EXPECT_EQ(answers.texts(MessageKind::Overwrite), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(answers.unscriptedQuestions(), 0);
}

TEST(Messages, EmptyQueueAnswersYesAndCountsIt)
{
    ScriptedAnswerer answers;
    EXPECT_TRUE(AskYesNo(QStringLiteral("q")));
    EXPECT_EQ(ShowOverwriteDialog(QStringLiteral("f")), OverwriteYes);
    EXPECT_EQ(answers.unscriptedQuestions(), 2);
}

TEST(Messages, NestedAnswerersRestoreThePreviousHandler)
{
    ScriptedAnswerer outer;
    {
        ScriptedAnswerer inner;
        ShowInfo(QStringLiteral("inner"));
        EXPECT_EQ(inner.messages().size(), 1);
    }
    ShowInfo(QStringLiteral("outer"));
    EXPECT_EQ(outer.texts(), QStringList{QStringLiteral("outer")});
}

TEST(Messages, OverwriteDialogButtonsGiveTheirResults)
{
    const struct {
        QPushButton *TFrmMessageDlg::*button;
        int result;
    } cases[] = {{&TFrmMessageDlg::BtnYes, 6},
                 {&TFrmMessageDlg::BtnYesToAll, 10},
                 {&TFrmMessageDlg::BtnNo, 7},
                 {&TFrmMessageDlg::BtnNoToAll, 9}};
    for (const auto &c : cases) {
        TFrmMessageDlg dialog;
        dialog.setText(QStringLiteral("文件已存在"));
        QTimer::singleShot(0, &dialog, [&] {
            // Escape must not close the question; only a button does.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            (dialog.*c.button)->click();
        });
        EXPECT_EQ(dialog.exec(), c.result);
    }
}
