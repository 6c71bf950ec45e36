// Boxes of the start and of the windows checked on a real X server: what the
// screen shows where a box stands must be the box itself, not the splash or
// the main window over it. The suite runs offscreen, so the checks run in a
// child of this test program on an Xvfb display; without Xvfb they are skipped.

#include "ShellFixture.h"

#include "platform/Messages.h"
#include "platform/UntMessageBoxes.h"
#include "tests/support/TestDisplay.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

bool InXvfbChild()
{
    return qEnvironmentVariableIsSet("PM_XVFB_CHILD");
}

// Waits for the next box of the Qt message layer, checks that the screen
// shows it on top, and presses its first button.
struct BoxOnTopCheck {
    QStringList seen;  // texts of the boxes
    QStringList under; // texts of boxes that something covered
    QTimer timer;
    BoxOnTopCheck()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { check(); });
        timer.start(50);
    }
    void check()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        timer.stop();
        QTest::qWait(300); // let the server map and paint it
        const QImage own = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect frame(box->mapToGlobal(QPoint(0, 0)), box->size());
        const QImage onScreen = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32)
                                    .scaled(own.size());
        int differing = 0;
        for (int y = 0; y < own.height(); y += 3)
            for (int x = 0; x < own.width(); x += 3)
                if (own.pixel(x, y) != onScreen.pixel(x, y))
                    ++differing;
        const int sampled = ((own.height() + 2) / 3) * ((own.width() + 2) / 3);
        seen << box->text().trimmed();
        if (differing * 10 > sampled)
            under << box->text().trimmed();
        box->buttons().first()->click();
        timer.start(50);
    }
};

TEST(XvfbChild, BoxesOfTheStartAndOfAFeatureWindowStandOnTop)
{
    if (!InXvfbChild())
        GTEST_SKIP() << "runs in the child on an Xvfb display";
    InstallQtMessageBoxes();
    BoxOnTopCheck boxes;

    // The start on a folder without its system database: the message comes
    // while the splash would still stand on top.
    {
        LoginRunnerReset reset;
        TestHome home(TestHome::Options{true, false});
        SetMessageHandler(nullptr);
        InstallQtMessageBoxes();
        ASSERT_TRUE(QFile::remove(home.file("System_Querrin.mdb")));
        QTemporaryDir lockDir;
        TStartupOptions options;
        options.Arguments = {"pellmarsh", "--home", home.path()};
        options.SplashMs = 300;
        options.LockFolder = lockDir.path();
        TStartupResult result = RunStartup(options, home.databases());
        EXPECT_EQ(result.MainWindow, nullptr);
    }
    // A box asked for while a feature window is open over the main window.
    QMainWindow main;
    main.showMaximized();
    QDialog feature(&main);
    feature.resize(500, 300);
    feature.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&feature));
    main.activateWindow(); // the focus went back to the main window
    QTest::qWait(100);
    ShowInfo(QStringLiteral("功能窗口之上"));

    EXPECT_EQ(boxes.seen, QStringList({QStringLiteral("没有找到数据库，请检查系统是否安装完整！"),
                                       QStringLiteral("功能窗口之上")}));
    EXPECT_TRUE(boxes.under.isEmpty()) << boxes.under.join("|").toStdString();
    SetMessageHandler(nullptr);
}

TEST(XvfbStacking, BoxesStandOnTopOnARealDisplay)
{
    if (InXvfbChild())
        GTEST_SKIP() << "the child itself";
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess server;
    const QString display = StartXvfb(server);
    if (display.isEmpty())
        GTEST_SKIP() << "Xvfb did not start";

    QProcess child;
    child.setProcessEnvironment(XcbChildEnvironment(QProcessEnvironment::systemEnvironment(), display,
                                                    QStringLiteral("PM_XVFB_CHILD")));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=XvfbChild.*")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
