// The seven exports called through the built shared library, as another
// program of the suite calls them; the library's windows and boxes are
// answered by clicking them.

#include "brindle/Brindle.h"
#include "platform/Archive.h"
#include "tests/brindle/VarnleyServer.h"

#include <QApplication>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <zip.h>

namespace
{
// Loads the library at run time and reaches each function by its exported name, so a renamed or
// hidden export shows up as a failed lookup. The checks in the constructor are EXPECTs because an
// ASSERT returns from its function, which a constructor does not allow; after a failed lookup the
// pointer stays null.
struct Brindle {
    Brindle() : library(QStringLiteral(PM_BRINDLE_LIBRARY))
    {
        EXPECT_TRUE(library.load()) << library.errorString().toStdString();
        resolve(GetCntInfo, "GetCntInfo");
        resolve(SetCntInfo, "SetCntInfo");
        resolve(UpdateClientFiles, "UpdateClientFiles");
        resolve(UpdateServerFiles, "UpdateServerFiles");
        resolve(TestConnection, "TestConnection");
        resolve(DecompressFile, "DecompressFile");
        resolve(CompressFile, "CompressFile");
    }
    // F is deduced from the field passed in, so the cast always gives the type declared in the
    // header. The lookup itself knows only the name and cannot check the signature.
    template <typename F> void resolve(F *&function, const char *name)
    {
        function = reinterpret_cast<F *>(library.resolve(name));
        EXPECT_TRUE(function) << name;
    }
    QLibrary library;
    // The leading :: picks the function declared in the header, not the field of the same name.
    decltype(::GetCntInfo) *GetCntInfo = nullptr;
    decltype(::SetCntInfo) *SetCntInfo = nullptr;
    decltype(::UpdateClientFiles) *UpdateClientFiles = nullptr;
    decltype(::UpdateServerFiles) *UpdateServerFiles = nullptr;
    decltype(::TestConnection) *TestConnection = nullptr;
    decltype(::DecompressFile) *DecompressFile = nullptr;
    decltype(::CompressFile) *CompressFile = nullptr;
};

// Answers the library's modal windows as they come up: each new one gets the
// next step; a box without a step is confirmed. Boxes are recorded as
// "caption|text".
class ModalScript
{
public:
    using Step = std::function<void(QWidget *)>;
    // An exported call that opens a modal window blocks the test, but the window runs an event
    // loop of its own. The timer fires inside that loop, which is how the script can act while the
    // call has not returned.
    ModalScript()
    {
        timer.callOnTimeout([this] { tick(); });
        timer.start(20);
    }
    // Steps are used up in the order the windows appear, one for each, so they have to be queued
    // before the call that opens the windows.
    void then(Step step) { steps.append(std::move(step)); }
    void press(QMessageBox::StandardButton button)
    {
        // The button is captured by value because the step runs long after press has returned. A
        // window that is not a message box uses up the step without a click.
        then([button](QWidget *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window))
                QTest::mouseClick(box->button(button), Qt::LeftButton);
        });
    }
    QStringList boxes;
    // The parents of all windows answered, dialogs included, while boxes lists message boxes only.
    // The two lists therefore differ in their indexes once a dialog has come up.
    QList<QPointer<QWidget>> owners;

private:
    void tick()
    {
        QWidget *window = QApplication::activeModalWidget();
        if (!window)
            return;
        // A window stays the active one over several ticks until its answer has closed it, and
        // must not take a second step meanwhile. The QPointers turn null when a window is
        // destroyed, so a later window at the same address still counts as new.
        for (const QPointer<QWidget> &seen : handled)
            if (seen == window)
                return;
        handled << window;
        owners << window->parentWidget();
        // The step is taken before the kind of window is known, so dialogs and boxes draw from one
        // queue.
        Step step = steps.isEmpty() ? Step() : steps.takeFirst();
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            boxes << box->windowTitle() + u'|' + box->text().trimmed();
            // Without a step, Ok is clicked where the box has it and Yes otherwise.
            if (!step)
                step = [](QWidget *w) {
                    auto *b = static_cast<QMessageBox *>(w);
                    QTest::mouseClick(
                        b->button(b->button(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes),
                        Qt::LeftButton);
                };
        }
        // Any other window without a step is closed as cancelled. The cast relies on it being a
        // QDialog.
        if (!step)
            step = [](QWidget *w) { static_cast<QDialog *>(w)->reject(); };
        // Acting after this tick returns, so a box opened by the action is
        // answered by the next tick.
        QTimer::singleShot(0, window, [step, window] { step(window); });
    }

    // Stops with the script, so windows are answered only while a ModalScript is in scope.
    QTimer timer;
    QList<Step> steps;
    QList<QPointer<QWidget>> handled;
};

const QString kConnectBox = QStringLiteral("错误信息|数据库连接失败");

// The AddressSanitizer runtime this program was loaded with; empty when
// there is none.
[[maybe_unused]] QString SanitizerRuntime()
{
    const QList<QByteArray> lines = ReadFileBytes(QStringLiteral("/proc/self/maps")).split('\n');
    for (const QByteArray &line : lines) {
        // The columns before the path, such as the address range and the permissions, hold no
        // slash, so the first slash begins the path of the mapped file.
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && line.mid(path).contains("/libasan.so"))
            return QString::fromUtf8(line.mid(path).trimmed());
    }
    return {};
}

// An archive that cannot be opened gives a marker entry, so a failed comparison tells it apart
// from an archive that is merely empty.
QStringList EntriesOf(const QString &zip)
{
    ArchiveReader reader;
    return reader.Open(zip) ? reader.EntryNames() : QStringList{QStringLiteral("<unreadable>")};
}
} // namespace

TEST(Exports, OnlyTheSevenAreVisible)
{
    QProcess nm;
    // The -D option lists the dynamic symbols, the ones another program can link to or look up.
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral(PM_BRINDLE_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    QStringList exported;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A defined symbol prints as address, type and name, for example "0000000000012340 T
        // CompressFile". T marks a global function; weak symbols and data have other letters and
        // are not compared. The empty piece after the last newline fails the size check.
        if (parts.size() == 3 && parts[1] == "T")
            exported << QString::fromLatin1(parts[2]);
    }
    exported.sort();
    EXPECT_EQ(exported, (QStringList{"CompressFile", "DecompressFile", "GetCntInfo", "SetCntInfo",
                                     "TestConnection", "UpdateClientFiles", "UpdateServerFiles"}));
}

TEST(Exports, ArchivesOfOneFile)
{
    Brindle brindle;
    BrindleWorld world;
    const QByteArray src = world.path(QStringLiteral("数据.txt")).toUtf8();
    const QByteArray zip = world.path(QStringLiteral("out.zip")).toUtf8();
    const QByteArray dest = world.path(QStringLiteral("dest")).toUtf8();
    QDir().mkpath(QString::fromUtf8(dest));
    WriteFileBytes(QString::fromUtf8(src), "new content");
    {
        // The archive already at the target has two entries, so the checks below can tell whether
        // a call left it alone, replaced it or added to it.
        ArchiveWriter old(QString::fromUtf8(zip));
        old.AddData(QStringLiteral("x.txt"), "x");
        old.AddData(QStringLiteral("y.txt"), "y");
        ASSERT_TRUE(old.Commit());
    }
    // A missing source returns 0 and keeps the earlier archive whole.
    EXPECT_EQ(
        brindle.CompressFile(world.path(QStringLiteral("missing")).toUtf8().constData(), zip.constData()), 0);
    EXPECT_EQ(EntriesOf(QString::fromUtf8(zip)), (QStringList{"x.txt", "y.txt"}));
    EXPECT_EQ(brindle.CompressFile(src.constData(), zip.constData()), 1);
    // A good call replaces the archive: the two earlier entries are gone and the new one carries
    // the file's name without its folder.
    EXPECT_EQ(EntriesOf(QString::fromUtf8(zip)), QStringList{QStringLiteral("数据.txt")});

    // A file of that name already in the destination must be overwritten.
    WriteFileBytes(QString::fromUtf8(dest) + QStringLiteral("/数据.txt"), "old");
    EXPECT_EQ(brindle.DecompressFile(zip.constData(), dest.constData()), 1);
    EXPECT_EQ(ReadFileBytes(QString::fromUtf8(dest) + QStringLiteral("/数据.txt")), "new content");

    int error = 0;
    const QByteArray climbing = world.path(QStringLiteral("climb.zip")).toUtf8();
    zip_t *archive = zip_open(climbing.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument of zip_source_buffer is 0 because the bytes are a literal, which libzip
    // must not free. The buffer is read when zip_close writes the archive.
    zip_file_add(archive, "../out.txt", zip_source_buffer(archive, "evil", 4, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_EQ(brindle.DecompressFile(climbing.constData(), dest.constData()), 0);
    // From dest, "../out.txt" would land one level up, in the folder of the test. The call has to
    // return 0 and write nothing there.
    EXPECT_FALSE(QFileInfo::exists(world.path(QStringLiteral("out.txt"))));
    EXPECT_EQ(brindle.DecompressFile(nullptr, dest.constData()), 0);
    EXPECT_EQ(brindle.CompressFile(src.constData(), nullptr), 0);
}

TEST(Exports, GetCntInfoFillsTheCallersBuffers)
{
    Brindle brindle;
    BrindleWorld world;
    char server[32] = "untouched", database[32] = "untouched", user[32] = "untouched",
         password[32] = "untouched";
    // Each buffer is paired with its size in bytes. The texts "untouched" and the type -1 are
    // markers that show whether a call wrote anything.
    BrindleCntInfo info{server, 32, database, 32, user, 32, password, 32, -1};
    // Config.dat does not exist yet, so there is nothing to hand out.
    EXPECT_FALSE(brindle.GetCntInfo(&info));
    EXPECT_FALSE(brindle.GetCntInfo(nullptr));

    SaveConfigFile(
        world.programFile(QStringLiteral("Config.dat")),
        {QStringLiteral("srv"), QStringLiteral("库名"), QStringLiteral("sa"), QStringLiteral("p;w"), 0});
    info.PasswordSize = 3; // "p;w" needs four bytes with its zero
    EXPECT_FALSE(brindle.GetCntInfo(&info));
    // One buffer that is too small fails the whole call before anything is written: even server,
    // which has room for "srv", keeps its marker.
    EXPECT_STREQ(server, "untouched");
    EXPECT_STREQ(password, "untouched");
    EXPECT_EQ(info.DBType, -1);

    // Four bytes are exactly enough for the three characters and the closing zero.
    info.PasswordSize = 4;
    ASSERT_TRUE(brindle.GetCntInfo(&info));
    EXPECT_STREQ(server, "srv");
    // Text reaches the caller as UTF-8, so sizes count bytes and not characters.
    EXPECT_STREQ(database, "库名");
    EXPECT_STREQ(user, "sa");
    EXPECT_STREQ(password, "p;w");
    EXPECT_EQ(info.DBType, 0);
}

TEST(Exports, TestConnectionReadsTheUserSettings)
{
    Brindle brindle;
    BrindleWorld world;
    {
        // Each script has a block of its own, so its timer ends before the next one starts and the
        // boxes are counted for one call only.
        ModalScript script;
        // Nothing has been stored in the settings yet, and that is reported with the same box as a
        // refused login.
        EXPECT_EQ(brindle.TestConnection(), 0);
        EXPECT_EQ(script.boxes, QStringList{kConnectBox});
    }
    ServerDatabase database;
    world.useLogin(database.Reader());
    {
        ModalScript script;
        EXPECT_EQ(brindle.TestConnection(), 1);
        EXPECT_TRUE(script.boxes.isEmpty());
    }
    world.useLogin(database.Login(database.reader, QStringLiteral("wrong")));
    ModalScript script;
    EXPECT_EQ(brindle.TestConnection(), 0);
    EXPECT_EQ(script.boxes, QStringList{kConnectBox});
}

TEST(Exports, UpdateServerFilesPublishesTheLists)
{
    Brindle brindle;
    BrindleWorld world;
    ServerDatabase database;
    world.useLogin(database.Publisher());
    QWidget caller;
    caller.show();
    const QByteArray a = world.path(QStringLiteral("a.exe")).toUtf8();
    const QByteArray b = world.path(QStringLiteral("b.dll")).toUtf8();
    WriteFileBytes(QString::fromUtf8(a), "aaa");
    WriteFileBytes(QString::fromUtf8(b), "bbb");
    // The two arrays run in parallel: a file and its version share an index.
    const char *files[] = {a.constData(), b.constData()};
    const char *versions[] = {"1.0.0.1", "2"};
    {
        ModalScript script;
        EXPECT_TRUE(brindle.UpdateServerFiles(files, versions, 2, nullptr, &caller));
        EXPECT_TRUE(script.boxes.isEmpty());
    }
    // The server keeps the bare file name, not the path passed in, and FileOrder follows the order
    // of the array.
    const QList<QList<QByteArray>> published{{"a.exe", "1.0.0.1"}, {"b.dll", "2"}};
    const QString listing = QStringLiteral("SELECT FileName, FileVer FROM Updater ORDER BY FileOrder");
    EXPECT_EQ(database.Rows(listing), published);

    // A null entry and a negative count are refused without a box; no script is running here that
    // could answer one.
    const char *withNull[] = {a.constData(), nullptr};
    EXPECT_FALSE(brindle.UpdateServerFiles(withNull, versions, 2, nullptr, &caller));
    EXPECT_FALSE(brindle.UpdateServerFiles(files, versions, -1, nullptr, &caller));

    {
        world.useLogin(database.Login(database.publisher, QStringLiteral("wrong")));
        ModalScript script;
        EXPECT_FALSE(brindle.UpdateServerFiles(files, versions, 1, nullptr, &caller));
        // A failed login brings up the same box twice in one call. The first must belong to the
        // caller's window.
        EXPECT_EQ(script.boxes, (QStringList{kConnectBox, kConnectBox}));
        EXPECT_EQ(script.owners.value(0), &caller);
    }
    // The reader connects but the server refuses it the table: the clearing
    // step's message, with the server's reason in the progress window.
    world.useLogin(database.Reader());
    ModalScript script;
    QString windowText;
    // The label is read while the box is still open, since the progress window need not outlive
    // the call. It is looked up through the caller, whose object tree it has to belong to.
    script.then([&caller, &windowText](QWidget *box) {
        if (auto *label = caller.findChild<QLabel *>(QStringLiteral("lblFileStep")))
            windowText = label->text();
        QTest::mouseClick(static_cast<QMessageBox *>(box)->button(QMessageBox::Ok), Qt::LeftButton);
    });
    EXPECT_FALSE(brindle.UpdateServerFiles(files, versions, 1, nullptr, &caller));
    EXPECT_EQ(script.boxes, QStringList{QStringLiteral("错误信息|清除旧的更新文件出错")});
    EXPECT_TRUE(windowText.contains(QStringLiteral("permission denied"))) << windowText.toStdString();
    // The refused clearing must leave the earlier list in place, as must the calls that failed
    // before it.
    EXPECT_EQ(database.Rows(listing), published);
}

TEST(Exports, UpdateClientFilesCountsTheDownloads)
{
    Brindle brindle;
    ClientWorld client;
    QList<std::tuple<QString, QByteArray, QString>> files;
    // With 120 files the count passes the hundred at which the returned number changes its
    // meaning.
    for (int i = 0; i < 120; ++i)
        files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i), QStringLiteral("1")});
    client.Publish(files);
    QWidget caller;
    caller.show();
    ModalScript script;
    // A value no call returns, so a count that was not written would show.
    int count = -7;
    EXPECT_TRUE(brindle.UpdateClientFiles(nullptr, &caller, &count));
    EXPECT_EQ(count, 1) << "a hundred files or more count as one";
    // The last file of the list has arrived too, so the 1 stands for the whole set and not for a
    // download cut short.
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("f119.txt"))), "119");
    // The second call finds the files up to date and downloads none: it succeeds with a count of
    // 0.
    EXPECT_TRUE(brindle.UpdateClientFiles(nullptr, &caller, &count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(script.boxes.isEmpty());
}

TEST(Exports, UpdateClientFilesWithTheServerDown)
{
    Brindle brindle;
    ClientWorld client;
    client.server.Stop();
    // A record from an earlier run, there to show that a failed update does not change it.
    WriteFileBytes(client.world.programFile(QStringLiteral("cltofl.rec")), "a.txt\r\n");
    QWidget caller;
    caller.show();
    const QString question =
        QStringLiteral("提示信息|应用服务器端的Borland Sorket Server 没有启动，是否重新配置应用服务器？");
    {
        ModalScript script;
        // Only the question has a step. The connection box that follows is confirmed by the
        // script's default.
        script.press(QMessageBox::Yes);
        int count = -7;
        EXPECT_FALSE(brindle.UpdateClientFiles(nullptr, &caller, &count));
        // On failure the caller's count is not written.
        EXPECT_EQ(count, -7);
        EXPECT_EQ(script.boxes, (QStringList{question, kConnectBox}));
        EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\n");
    }
    // No ends the calling program: its event loop is asked to quit.
    ModalScript script;
    script.press(QMessageBox::No);
    int count = -7;
    EXPECT_FALSE(brindle.UpdateClientFiles(nullptr, &caller, &count));
    EXPECT_EQ(script.boxes, (QStringList{question, kConnectBox}));
    // A fallback for the case that no quit was requested: the loop would then end after five
    // seconds with 7 and fail the check. The call has already returned when exec starts, so the
    // request must still be waiting for the loop; it ends it with 0.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0) << "the call asked the application to quit";
}

TEST(Exports, SetCntInfoShowsTheDialogOverTheCaller)
{
    Brindle brindle;
    BrindleWorld world;
    QWidget caller;
    caller.show();
    ModalScript script;
    // The first step fills in the dialog and clicks its button. That click opens the confirmation
    // inside the dialog's own loop, where the script's timer goes on running and gives it the next
    // step. The message after saving has no step left and is confirmed by default.
    script.then([](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("edtDBName")), QStringLiteral("orcl"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("edtUserName")),
                         QStringLiteral("scott"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("edtPassword")),
                         QStringLiteral("tiger"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
    });
    script.press(QMessageBox::Yes);
    brindle.SetCntInfo(nullptr, &caller);
    // The first window handled is the dialog, so its parent is the first owner.
    EXPECT_EQ(script.owners.value(0), &caller);
    EXPECT_EQ(script.boxes, (QStringList{QStringLiteral("确认信息|确定要保存当前设定吗？"),
                                         QStringLiteral("提示信息|配置文件保存成功!")}));
    const auto saved = LoadConfigFile(world.programFile(QStringLiteral("Config.dat")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->DBName, QStringLiteral("orcl"));
    EXPECT_EQ(saved->Password, QStringLiteral("tiger"));
    // The test never touches the type, so 1 is what the dialog saves by default.
    EXPECT_EQ(saved->DBType, 1);
    // The call must leave neither a wait cursor nor an open window behind.
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_FALSE(QApplication::activeModalWidget());
}

// The caller has to be another process, because this one already has a QApplication. Two calls in
// one interpreter show that the second works after the first has finished with its application.
TEST(Exports, ACallerWithoutAnApplicationGetsOneForEachCall)
{
    ClientWorld client;
    client.Publish({{QStringLiteral("a.txt"), "a", QStringLiteral("1")}});
    // A plain C caller with no Qt of its own.
    const QString caller = QStringLiteral("import ctypes, sys\n"
                                          "lib = ctypes.CDLL(sys.argv[1])\n"
                                          "lib.UpdateClientFiles.restype = ctypes.c_bool\n"
                                          "counts = []\n"
                                          "for _ in range(2):\n"
                                          "    count = ctypes.c_int(-1)\n"
                                          "    ok = lib.UpdateClientFiles(None, None, ctypes.byref(count))\n"
                                          "    counts.append('%d:%d' % (ok, count.value))\n"
                                          "print(' '.join(counts))\n");
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QSettings::setPath works only within this process. The child finds the same settings folder
    // through XDG_CONFIG_HOME, which Qt reads for its native format on Unix.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), client.world.path(QStringLiteral("settings")));
    environment.insert(QStringLiteral("PELLMARSH_BRINDLE_FOLDER"), client.world.program());
    // The offscreen platform lets the child create its application without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#if defined(__SANITIZE_ADDRESS__)
    // An instrumented library needs the sanitizer's runtime loaded first:
    // the interpreter gets the one this test program runs with. Its memory
    // errors and undefined behaviour still end the interpreter; leaks are
    // not counted there, since the interpreter never frees all of its own
    // (the library's leaks are counted by the tests that call it in here).
    const QString runtime = SanitizerRuntime();
    ASSERT_FALSE(runtime.isEmpty()) << "no sanitizer runtime among this program's libraries";
    environment.insert(QStringLiteral("LD_PRELOAD"), runtime);
    // Appended after the options already set, with a colon as separator, so that this value wins
    // over an earlier one.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    environment.insert(QStringLiteral("UBSAN_OPTIONS"),
                       environment.value(QStringLiteral("UBSAN_OPTIONS")) +
                           QStringLiteral(":print_stacktrace=1:halt_on_error=1"));
#endif
    python.setProcessEnvironment(environment);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), caller, QStringLiteral(PM_BRINDLE_LIBRARY)});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Each pair is the result and the count: the first call succeeds with one download, the second
    // with none. A count left at -1 would mean the library never wrote it.
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "1:1 1:0");
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("a.txt"))), "a");
}
