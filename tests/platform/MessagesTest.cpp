#include "platform/Messages.h"
#include "platform/HomeFolder.h"
#include "platform/IniFile.h"
#include "platform/UntMessageBoxes.h"
#include "platform/UntMessageDlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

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
    EXPECT_EQ(answers.messages()[1].reason, QStringLiteral("detail"));
    EXPECT_EQ(answers.messages()[2].caption, QStringLiteral("提示"));
    EXPECT_EQ(answers.texts(MessageKind::Overwrite), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(answers.unscriptedQuestions(), 0);
}

namespace
{
// A program folder of the test's own for the error log.
struct LogHome {
    QTemporaryDir dir;
    QString previous = HomeFolder();
    LogHome()
    {
        SetHomeFolder(dir.path());
        QFile ini(HomeFolder() + QStringLiteral("Pellmarsh.ini"));
        ini.open(QIODevice::WriteOnly);
    }
    ~LogHome() { SetHomeFolder(previous); }
    QString log() const { return HomeFolder() + kErrorLogName; }
    QString read(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};
} // namespace

TEST(Messages, ErrorsAreLoggedWithTheirReasonAndTheLogStaysBounded)
{
    LogHome home;
    ScriptedAnswerer answers;
    ShowError(QStringLiteral("数据库备份失败！请稍后再试。"), QStringLiteral("database or disk is full"));
    const QString first = home.read(home.log());
    EXPECT_TRUE(first.contains(QStringLiteral("数据库备份失败！请稍后再试。 | database or disk is full")))
        << first.toStdString();

    // Far more than the bound: the log turns over and never grows past it by
    // more than a line; the older part is kept once.
    const QString reason(900, QLatin1Char('x'));
    for (int i = 0; i < 2 * kErrorLogLimit / 900; ++i)
        ShowError(QStringLiteral("保存失败！"), reason);
    EXPECT_LE(QFileInfo(home.log()).size(), kErrorLogLimit + 1100);
    EXPECT_TRUE(QFileInfo::exists(home.log() + QStringLiteral(".1")));
    EXPECT_LE(QFileInfo(home.log() + QStringLiteral(".1")).size(), kErrorLogLimit + 1100);
    EXPECT_EQ(QDir(home.dir.path()).entryList(QDir::Files).size(), 3); // the ini and two logs
}

TEST(Messages, AFolderThatIsNoProgramFolderGetsNoLog)
{
    LogHome home;
    QFile::remove(HomeFolder() + QStringLiteral("Pellmarsh.ini"));
    ScriptedAnswerer answers;
    ShowError(QStringLiteral("出错了"), QStringLiteral("reason"));
    EXPECT_TRUE(QDir(home.dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(Messages, TheLogNeverHoldsASecret)
{
    LogHome home;
    ASSERT_TRUE(IniFile::Write(HomeFolder() + QStringLiteral("Pellmarsh.ini"), QStringLiteral("Security"),
                               QStringLiteral("PackPassword"), QStringLiteral("WrenFoldMaskit")));
    const struct {
        const char *reason;
        const char *secret;
    } cases[] = {
        {"curl: (67) Access denied: ftp://clerk:Tr0ub4dor@files.example/up", "Tr0ub4dor"},
        {"login failed: password=hunter22; host=db", "hunter22"},
        {"PWD: 's3cr3t pass' refused", "s3cr3t"},
        {"zip: wrong key WrenFoldMaskit for entry", "WrenFoldMaskit"},
    };
    ScriptedAnswerer answers;
    for (const auto &c : cases)
        ShowError(QStringLiteral("上传失败！"), QString::fromUtf8(c.reason));
    const QString logged = home.read(home.log());
    for (const auto &c : cases)
        EXPECT_FALSE(logged.contains(QString::fromUtf8(c.secret))) << c.reason << "\n"
                                                                   << logged.toStdString();
    EXPECT_EQ(logged.count(QStringLiteral("上传失败！")), 4);
    // The box itself still carries the reason as it was.
    EXPECT_EQ(answers.messages().first().reason, QString::fromUtf8(cases[0].reason));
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

namespace
{
// What a box looked like when it came up, read before it is answered.
struct SeenBox {
    QWidget *parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool active = false;
    int width = 0;
    int captionWidth = 0;
};

// Answers the next box of the Qt message layer and reports how it stood.
SeenBox AnswerNextBox(const std::function<void()> &show)
{
    SeenBox seen;
    QTimer answer;
    // A box is activated by the event loop a moment after it shows, later on
    // a busy machine: it is read once active, or once it has had ample time.
    std::optional<QDeadlineTimer> activation;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (!activation)
            activation.emplace(5000);
        if (!box->isActiveWindow() && !activation->hasExpired())
            return;
        answer.stop();
        seen.parent = box->parentWidget();
        seen.modality = box->windowModality();
        seen.active = box->isActiveWindow();
        seen.width = box->width();
        seen.captionWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
        if (auto *message = qobject_cast<QMessageBox *>(box))
            message->buttons().first()->click();
        else
            box->done(OverwriteNo);
    });
    answer.start(10);
    show();
    return seen;
}
} // namespace

TEST(Messages, QtBoxesStandModalInFrontOfTheWindowInUseAndShowTheirCaption)
{
    QtMessageBoxes boxes;
    MessageHandler *previous = SetMessageHandler(&boxes);
    QMainWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // The desktop took the focus away from the program.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);

    // No window holds the focus: the box still belongs to the main window.
    SeenBox seen = AnswerNextBox([] { ShowInfo(QStringLiteral("好")); });
    EXPECT_EQ(seen.parent, &main);

    // A feature dialog open in front of the main window owns the box.
    QDialog feature(&main);
    feature.show();
    const std::function<void()> shows[] = {
        [] { ShowInfo(QStringLiteral("好")); },
        [] { ShowError(QStringLiteral("错")); },
        [] { AskYesNo(QStringLiteral("是否继续？")); },
        [] { ShowOverwriteDialog(QStringLiteral("覆盖吗？")); },
    };
    for (const auto &show : shows) {
        feature.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&feature));
        seen = AnswerNextBox(show);
        EXPECT_EQ(seen.parent, &feature);
        EXPECT_NE(seen.modality, Qt::NonModal);
        EXPECT_TRUE(seen.active);
        // The title bar holds the caption beside its icon and buttons.
        EXPECT_GT(seen.width, seen.captionWidth * 4);
    }
    SetMessageHandler(previous);
}

TEST(Messages, AnErrorBoxShowsItsReasonAsDetailAndClosesOnEscape)
{
    QtMessageBoxes boxes;
    MessageHandler *previous = SetMessageHandler(&boxes);
    QString detail;
    bool closedByEscape = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        answer.stop();
        detail = box->detailedText();
        QTest::keyClick(box, Qt::Key_Escape);
        closedByEscape = !box->isVisible();
        if (!closedByEscape)
            box->buttons().first()->click();
    });
    answer.start(10);
    ShowError(QStringLiteral("数据库备份失败！请稍后再试。"), QStringLiteral("database or disk is full"));
    EXPECT_EQ(detail, QStringLiteral("database or disk is full"));
    EXPECT_TRUE(closedByEscape);
    SetMessageHandler(previous);
}
