// The application server as a site runs it, against a private cluster:
// many client processes at once, memory bounded by the piece size on both
// sides, slow clients, reasons that reach the user, and the database
// settings that keep a frozen publisher from blocking the next one.

#include "brindle/Updater.h"
#include "tests/brindle/VarnleyServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdio>
#include <thread>

namespace
{
// The piece the server reads from the database at a time (its default,
// given explicitly so that the figures below follow it).
constexpr qint64 kPiece = 192 * 1024;

// Resident memory of a process in KiB: "VmRSS:" now, "VmHWM:" at its peak.
qint64 Memory(qint64 pid, const char *field)
{
    // A line such as "VmHWM:     5120 kB" loses the field name, then the blanks, and the first
    // word left is 5120. The field is passed with its colon, so that it matches the whole name.
    const QList<QByteArray> lines = ReadFileBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray &line : lines)
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    // No line with that field: a value that no real size can have.
    return -1;
}

QStringList PieceOption()
{
    // The option takes plain bytes, here 196608.
    return {QStringLiteral("--piece"), QString::number(kPiece)};
}

// What the updater's window was told when it failed.
struct FailureReason : UpdaterProgress {
    // A later failure replaces an earlier one, and an empty reason means that no text was shown.
    // The updater gets a pointer to this object, so it must live through the download.
    void ShowFailure(const QString &why) override { reason = why; }
    QString reason;
};

// A GET of the application server: status and body.
std::pair<long, QByteArray> HttpGet(int port, const char *path)
{
    CURL *curl = curl_easy_init();
    QByteArray body;
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Ignores proxies set in the environment, which could otherwise take a request meant for the
    // loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // curl_easy_setopt is variadic and does no conversion of its own, so the plus sign turns the
    // lambda into the plain function pointer curl expects. This works because the lambda captures
    // nothing; the body arrives through target.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *target) {
            static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
            // Curl compares this with what it handed over and ends the transfer with an error if
            // the numbers differ.
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Stays 0 when the transfer fails, which no HTTP answer has as its status. The body may then
    // hold the part that came before the failure.
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, body};
}

// A connection to the server on the loopback address; receiveBuffer, when
// given, keeps the kernel from taking much of an answer on our behalf.
int Connect(int port, int receiveBuffer = 0)
{
    // Close-on-exec keeps the socket out of processes started later. An inherited copy would hold
    // the connection open after this process closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, since the receive window offered to the peer is settled while the
    // connection is set up.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes (or a bounded time passes): the bytes read.
qint64 DrainUntilClosed(int fd, int seconds)
{
    // The limit holds for each recv, not for the whole loop: a server that keeps sending a little
    // can stretch the call beyond the given seconds.
    timeval wait{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[65536];
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // An orderly close gives the count. An error or a timeout gives -1 - total, which is
        // negative even if nothing was read: 0 bytes become -1, and 100 bytes become -101. A
        // caller can thus tell "closed without a byte" from "still open".
        if (got <= 0)
            return got == 0 ? total : -1 - total;
        total += got;
    }
}

// Client processes: this test program again, each running
// AppServerChild.Fetches in a program folder of its own.
class ClientProcesses
{
public:
    // The children start here but wait until the file named by go exists, so the slow part,
    // starting the processes, is over or under way before Run releases them. They get their orders
    // through the environment, as the command line only selects the test to run.
    ClientProcesses(const BrindleWorld &world, int count) : go(world.path(QStringLiteral("go")))
    {
        for (int c = 0; c < count; ++c) {
            const QString folder = world.path(QStringLiteral("client%1").arg(c));
            QDir().mkpath(folder);
            folders << folder;
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PM_APPSERVER_CHILD"), go);
            // Whatever a child leaves in its temporary folder goes with the test's.
            environment.insert(QStringLiteral("TMPDIR"), folder);
            environment.insert(QStringLiteral("PELLMARSH_BRINDLE_FOLDER"), folder);
            environment.insert(QStringLiteral("PM_BRINDLE_SETTINGS"), world.path(QStringLiteral("settings")));
            process->setProcessEnvironment(environment);
            // Errors then arrive in the same output that Run reads, so a child that crashed can
            // still tell why.
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=AppServerChild.Fetches")});
            processes.push_back(std::move(process));
        }
    }
    ~ClientProcesses()
    {
        // Children may still be running if a test ended early or Run passed its deadline. They are
        // killed and waited for, so that they do not go on using folders that are about to vanish.
        for (auto &process : processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }
    // Lets them all go at once and waits for them: each one's line
    // "RESULT code peak-growth-KiB", or what it said instead.
    QStringList Run()
    {
        // The children poll for this file, so creating it is the common start signal.
        WriteFileBytes(go, "go");
        QStringList results;
        // One deadline of 300 s for all the children together, not one for each.
        QDeadlineTimer deadline(300000);
        for (auto &process : processes) {
            // Once the deadline has passed the remaining time is 0; the floor of 1 ms still gives
            // each later child a brief look, so finished ones are collected properly.
            process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)));
            const QString output = QString::fromUtf8(process->readAll());
            // The test framework prints its own lines around the result, so the text is cut from
            // "RESULT " to the end of that line. Without a result the last 400 characters stand in
            // for it and show up in the failing check.
            const qsizetype at = output.indexOf(QStringLiteral("RESULT "));
            results << (at >= 0 ? output.mid(at).section(u'\n', 0, 0) : output.right(400));
        }
        return results;
    }
    QStringList folders;

private:
    QString go;
    // Held by pointer because a QProcess can be neither copied nor moved when the vector grows.
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The published files as their contents' digests, by name.
QMap<QString, QByteArray> Digests(const QList<std::tuple<QString, QByteArray, QString>> &files)
{
    // Comparing two such maps checks names and contents at once, and a mismatch prints short
    // digests rather than megabytes of data.
    QMap<QString, QByteArray> digests;
    for (const auto &[name, content, version] : files)
        digests.insert(name, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    return digests;
}

// A folder that does not exist gives an empty map, and a file that cannot be read is left out, so
// both differ from the expected map. The hash reads from the open file piece by piece, so even a
// 200 MiB file is not loaded whole.
QMap<QString, QByteArray> FolderDigests(const QString &folder)
{
    QMap<QString, QByteArray> digests;
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString &name : names) {
        QFile file(folder + u'/' + name);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            digests.insert(name, hash.result());
    }
    return digests;
}
} // namespace

// The child's half of ClientProcesses: waits for the start signal, downloads once and prints a
// line for Run to parse. In an ordinary run of all tests the variable is not set and it skips
// itself.
TEST(AppServerChild, Fetches)
{
    const QString go = qEnvironmentVariable("PM_APPSERVER_CHILD");
    if (go.isEmpty())
        GTEST_SKIP() << "started by the application server tests only";
    // Has to come before ReadDBCntInfo, so that user settings are looked up in the folder the
    // parent prepared and not in the real user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("PM_BRINDLE_SETTINGS"));
    TDBCntInfo info;
    ReadDBCntInfo(info);
    QDeadlineTimer deadline(120000);
    // Looks every 5 ms. After 120 s the child goes on without the signal, so it cannot wait for
    // ever if the parent is gone.
    while (!QFileInfo::exists(go) && !deadline.hasExpired())
        QThread::msleep(5);
    // Taken after the wait, so that libraries and settings loaded so far count as baseline and the
    // difference is mostly the download.
    const qint64 before = Memory(::getpid(), "VmRSS:");
    FailureReason window;
    const int code = TUpdater(info, &window).DownloadFiles();
    // The peak covers the whole life of the process, not just the download. The reason comes last
    // because it may contain spaces, while the code and the growth are picked out by their
    // position.
    std::printf("RESULT %d %lld %s\n", code, Memory(::getpid(), "VmHWM:") - before,
                window.reason.toUtf8().constData());
}

TEST(AppServerLoad, FiftyClientProcessesAreAllServedInBoundedMemory)
{
    BrindleWorld world;
    ServerDatabase database;
    VarnleyServer server(database, PieceOption());
    world.useLogin(database.Reader());
    world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                       QString::number(server.port));
    // Files larger than the piece many times over: an answer that held a
    // file whole would take 50 x 2 MiB at least.
    QList<std::tuple<QString, QByteArray, QString>> files;
    for (int i = 0; i < 3; ++i)
        files.append(
            {QStringLiteral("f%1.bin").arg(i), RandomBytes(2 * 1024 * 1024, 900 + i), QStringLiteral("1")});
    {
        QDir(world.path({})).mkpath(QStringLiteral("source"));
        TUpdater publisher(database.Publisher());
        for (const auto &[name, content, version] : files) {
            WriteFileBytes(world.path(QStringLiteral("source/") + name), content);
            publisher.AddFile(world.path(QStringLiteral("source/") + name), version);
        }
        // For an upload 0 is success; a download instead returns the number of files fetched, as
        // the checks for 3, 1 and 4 show.
        ASSERT_EQ(publisher.UploadFiles(), 0);
    }
    // One request first, so that what the server needs once is in the
    // baseline.
    ASSERT_EQ(HttpGet(server.port, "/getDownFile").first, 200);
    const qint64 before = Memory(server.Pid(), "VmRSS:");

    constexpr int kClients = 50;
    ClientProcesses clients(world, kClients);
    const QStringList results = clients.Run();
    const auto expected = Digests(files);
    // The blank after the 3 matters: without it a code such as 30 would pass as well. The folder
    // check then proves that the files arrived intact, not merely that they were counted.
    for (int c = 0; c < kClients; ++c) {
        EXPECT_TRUE(results[c].startsWith(QStringLiteral("RESULT 3 ")))
            << c << ": " << results[c].toStdString();
        EXPECT_EQ(FolderDigests(clients.folders[c] + QStringLiteral("/UFiles")), expected) << "client " << c;
    }
    // A few pieces per client in flight, and the sessions' pieces: never a
    // file, whatever its size.
    const qint64 grown = Memory(server.Pid(), "VmHWM:") - before;
    // In KiB: (50 * 4 + 64) * 192 = 50688, about half of the 102400 KiB that one whole file for
    // each of the 50 clients would take. So the bound fails a server that holds files whole, yet
    // leaves room for four pieces per client.
    const qint64 bound = (kClients * 4 + 64) * kPiece / 1024;
    EXPECT_LT(grown, bound) << "server grew by " << grown << " KiB";
    std::printf("server grew by %lld KiB (bound %lld KiB) for %d client processes\n", grown, bound, kClients);
    EXPECT_TRUE(server.Log().contains(QStringLiteral("127.0.0.1 \"GET /getDownFile\" 200 ")))
        << "the access log gives time, address, request, status and bytes";
}

TEST(AppServerLoad, ABigFileGoesThroughInBoundedMemoryOnBothSides)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine, so peaks there say
    // nothing about the pieces; the plain build measures them.
    GTEST_SKIP() << "memory peaks are measured in the plain build";
#endif
    BrindleWorld world;
    ServerDatabase database;
    VarnleyServer server(database, PieceOption());
    world.useLogin(database.Reader());
    world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                       QString::number(server.port));
    const QList<std::tuple<QString, QByteArray, QString>> files = {
        {QStringLiteral("big.bin"), RandomBytes(200 * 1024 * 1024, 77), QStringLiteral("1")}};
    // Computed from the bytes in memory before publishing, so the client's result is compared with
    // the source and not with what the server stored.
    const auto expected = Digests(files);
    {
        QDir(world.path({})).mkpath(QStringLiteral("source"));
        WriteFileBytes(world.path(QStringLiteral("source/big.bin")), std::get<1>(files[0]));
        TUpdater publisher(database.Publisher());
        publisher.AddFile(world.path(QStringLiteral("source/big.bin")), QStringLiteral("1"));
        ASSERT_EQ(publisher.UploadFiles(), 0);
    }
    // Warms the server up with /health rather than the download, which would already send the big
    // file and raise the peak before the baseline is taken. The health check involves the database
    // too: it answers 503 when that is gone.
    ASSERT_EQ(HttpGet(server.port, "/health").first, 200);
    const qint64 before = Memory(server.Pid(), "VmRSS:");
    ClientProcesses client(world, 1);
    const QString result = client.Run().value(0);
    ASSERT_TRUE(result.startsWith(QStringLiteral("RESULT 1 "))) << result.toStdString();
    EXPECT_EQ(FolderDigests(client.folders[0] + QStringLiteral("/UFiles")), expected);
    const qint64 serverGrown = Memory(server.Pid(), "VmHWM:") - before;
    // The third word of the line: "RESULT 1 5120 " gives 5120.
    const qint64 clientGrown = result.section(u' ', 2, 2).toLongLong();
    // 64 * 192 = 12288 KiB, against 204800 KiB for the file: either side would break the bound
    // long before it held the file whole.
    const qint64 bound = 64 * kPiece / 1024;
    EXPECT_LT(serverGrown, bound) << "server grew by " << serverGrown << " KiB";
    EXPECT_LT(clientGrown, bound) << "client grew by " << clientGrown << " KiB";
    std::printf("200 MiB file: server grew by %lld KiB, client by %lld KiB (bound %lld KiB)\n", serverGrown,
                clientGrown, bound);
}

TEST(AppServerSlowClients, StalledClientsDoNotLockOthersOut)
{
    ClientWorld client;
    // The server that comes with ClientWorld is replaced by one with short time limits, so the
    // test need not wait for long ones.
    client.server.Stop();
    // Four sessions face 32 clients that stop reading. If each of those kept a session for good,
    // the ordinary download below would never get its turn.
    VarnleyServer server(client.database,
                         PieceOption() + QStringList{QStringLiteral("--header-seconds"), QStringLiteral("2"),
                                                     QStringLiteral("--stall-seconds"), QStringLiteral("3"),
                                                     QStringLiteral("--sessions"), QStringLiteral("4")});
    client.world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                              QString::number(server.port));
    // More than the kernel buffers of a small receive window and the
    // server's send buffer take for a client that reads nothing.
    QList<std::tuple<QString, QByteArray, QString>> files;
    for (int i = 0; i < 4; ++i)
        files.append(
            {QStringLiteral("s%1.bin").arg(i), RandomBytes(3 * 1024 * 1024, 40 + i), QStringLiteral("1")});
    client.Publish(files);

    // 32 that ask and never read, 32 that never finish asking.
    QList<int> readers;
    QList<int> silent;
    for (int i = 0; i < 32; ++i) {
        const int fd = Connect(server.port, 4096);
        ASSERT_GE(fd, 0);
        // Complete with its blank line, so the server starts to answer. The sends below use sizeof
        // minus 1 to leave out the string's closing zero byte.
        static const char request[] = "GET /getDownFile HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, request, sizeof request - 1, 0), ssize_t(sizeof request - 1));
        readers << fd;
        const int idle = Connect(server.port);
        ASSERT_GE(idle, 0);
        // These 12 bytes stop in the middle of the path, so the header never ends and the 2 s
        // limit for headers applies, not the limit for stalled answers.
        ASSERT_EQ(::send(idle, "GET /getDown", 12, 0), 12);
        silent << idle;
    }
    // Gives the server time to take up the 64 connections before the ordinary client comes, yet
    // stays well below the 2 s after which the silent ones are dropped.
    QThread::msleep(500);
    EXPECT_EQ(client.Download(), 4) << "a normal client is served meanwhile";
    EXPECT_EQ(FolderDigests(client.world.program() + QStringLiteral("/UFiles")), Digests(files));

    // The server lets go of both kinds: the silent ones get nothing, the
    // ones that stopped reading get less than the answer.
    const qint64 answer = 12 * 1024 * 1024;
    for (int fd : std::as_const(silent)) {
        // Exactly 0 means closed without a byte. A connection still open after 20 s would give -1.
        EXPECT_EQ(DrainUntilClosed(fd, 20), 0);
        ::close(fd);
    }
    // Longer than the 3 s stall limit. Draining sooner would make these clients read again, and
    // the server could go on with its answer instead of giving up.
    QThread::msleep(4000);
    for (int fd : std::as_const(readers)) {
        // What the kernel had already taken in still arrives before the close, so the count can be
        // above 0; the point is that it ends short of the full answer.
        const qint64 got = DrainUntilClosed(fd, 20);
        EXPECT_GE(got, 0) << "the server closed the connection";
        EXPECT_LT(got, answer) << "the server gave up on a client that stopped reading";
        ::close(fd);
    }
    EXPECT_TRUE(server.Log().contains(QStringLiteral("stopped reading")));
}

TEST(AppServerReasons, AFailedAnswerShowsTheServersReason)
{
    ClientWorld client;
    client.Publish({{QStringLiteral("a.txt"), "a", QStringLiteral("1")}});
    EXPECT_EQ(HttpGet(client.server.port, "/health"), std::pair(200L, QByteArray("ok")));
    TDBCntInfo info;
    ReadDBCntInfo(info);
    // Uses a new window for every call, so a reason from an earlier case cannot pass for the
    // present one. The info is read only once: the server address changed between the cases still
    // takes effect, as the first case relies on it.
    const auto failure = [&info] {
        FailureReason window;
        const int code = TUpdater(info, &window).DownloadFiles();
        return std::pair(code, window.reason);
    };

    // Too busy: one connection allowed, and it is taken.
    {
        VarnleyServer narrow(client.database, {QStringLiteral("--connections"), QStringLiteral("1")});
        client.world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                  QString::number(narrow.port));
        const int taken = Connect(narrow.port);
        // The idle connection must be accepted first; otherwise the download could take the single
        // place itself.
        QThread::msleep(300);
        // The first 200 is the updater's own failure code, not an HTTP status; the server's status
        // is the 503 within the reason.
        EXPECT_EQ(failure(), std::pair(200, QStringLiteral("application server busy (503)")));
        ::close(taken);
    }
    client.world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                              QString::number(client.server.port));

    // The server database gone: the reason, without its address.
    client.database.Exec(QStringLiteral("ALTER ROLE brindle_reader NOLOGIN"));
    // NOLOGIN only refuses new logins and leaves open sessions alone, so those are ended here. It
    // has to come second: a session ended before the role was shut out could simply be opened
    // again.
    client.database.Exec(QStringLiteral(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'brindle_reader'"));
    const auto [code, reason] = failure();
    EXPECT_EQ(code, 200);
    EXPECT_EQ(reason, QStringLiteral("server database unavailable (503)"));
    EXPECT_FALSE(reason.contains(QString::number(client.database.cluster.Port())));
    EXPECT_EQ(HttpGet(client.server.port, "/health").first, 503);
    EXPECT_TRUE(client.server.Log().contains(QStringLiteral("server database: ")))
        << "the server keeps the details for its log";

    // A server that is not there: curl's own words, never "No error".
    client.database.Exec(QStringLiteral("ALTER ROLE brindle_reader LOGIN"));
    // The role may log in again by now, so the stopped server is the one cause left for the next
    // failure.
    client.server.Stop();
    const auto down = failure();
    EXPECT_EQ(down.first, 200);
    EXPECT_FALSE(down.second.isEmpty());
    EXPECT_NE(down.second, QStringLiteral("No error"));
}

TEST(AppServerTls, HttpsIsAcceptedAndItsCertificateChecked)
{
    ClientWorld client;
    QTemporaryDir keys;
    QProcess openssl;
    // Makes a self-signed certificate. Its name matches the host the client asks for, so the
    // refusal comes from the unknown signer and not from a wrong name. With -nodes the key has no
    // passphrase, and the server can load it unattended.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-keyout"), keys.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), keys.filePath(QStringLiteral("cert.pem"))});
    // The wait also fails if the program could not be started, so a machine without openssl skips
    // the test instead of failing it.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "no openssl to make a certificate";
    VarnleyServer tls(client.database,
                      {QStringLiteral("--certificate"), keys.filePath(QStringLiteral("cert.pem")),
                       QStringLiteral("--key"), keys.filePath(QStringLiteral("key.pem"))});
    client.world.setAppSvrKey(QStringLiteral("https://localhost"), QStringLiteral("127.0.0.1"),
                              QString::number(tls.port));
    TDBCntInfo info;
    ReadDBCntInfo(info);
    FailureReason window;
    EXPECT_EQ(TUpdater(info, &window).DownloadFiles(), 200);
    // The request reached the server over TLS, and the client refused a
    // certificate that nobody it trusts has signed.
    EXPECT_TRUE(window.reason.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << window.reason.toStdString();
}

TEST(PrepareCommand, FrozenPublishersLoseTheirLockAndOnlyTheTwoRolesConnect)
{
    BrindleWorld world;
    ServerDatabase database;
    // The lock limit must be longer than the idle limit: a waiting publisher has to hold out until
    // the frozen session is ended after about 2 s, and 30 s leaves ample room.
    database.Prepare({QStringLiteral("--idle-seconds"), QStringLiteral("2"), QStringLiteral("--lock-seconds"),
                      QStringLiteral("30")});
    const auto connectAs = [&](const QString &user, const QString &password) {
        // The byte arrays are named variables because the value list below stores bare pointers
        // into them; temporaries would be gone before the connection is made.
        const QByteArray port = QByteArray::number(database.cluster.Port());
        const QByteArray userText = user.toUtf8();
        const QByteArray passwordText = password.toUtf8();
        // Keywords and values pair up by position, and a null pointer ends both lists, so an entry
        // added to one needs its partner at the same place in the other.
        const char *const keywords[] = {"host", "port", "dbname", "user", "password", "connect_timeout",
                                        nullptr};
        const char *const values[] = {
            "127.0.0.1", port.constData(), "budget", userText.constData(), passwordText.constData(),
            "10",        nullptr};
        // Even a failed attempt normally returns an object that holds the error text, so callers
        // check PQstatus and release it with PQfinish either way.
        return PQconnectdbParams(keywords, values, 0);
    };
    // A publisher that took the table and then froze.
    PGconn *frozen = connectAs(database.publisher, database.publisherPassword);
    ASSERT_EQ(PQstatus(frozen), CONNECTION_OK) << PQerrorMessage(frozen);
    // LOCK TABLE needs a transaction block. Left open without further statements, it is also what
    // the idle-in-transaction timeout acts on.
    PQclear(PQexec(frozen, "BEGIN"));
    // This mode still lets others read the table but makes writers wait, so the next publisher is
    // blocked just as by a colleague who hangs halfway.
    PGresult *locked = PQexec(frozen, "LOCK TABLE Updater IN EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
    PQclear(locked);

    WriteFileBytes(world.path(QStringLiteral("a.txt")), "a");
    QElapsedTimer clock;
    clock.start();
    TUpdater publisher(database.Publisher());
    publisher.AddFile(world.path(QStringLiteral("a.txt")), QStringLiteral("1"));
    EXPECT_EQ(publisher.UploadFiles(), 0);
    // Below the 30 s lock limit on purpose: finishing within 20 s shows that the lock was released
    // by the idle timeout, not that the wait ran to its own end.
    EXPECT_LT(clock.elapsed(), 20000) << "the server ended the frozen session within its idle timeout";
    EXPECT_EQ(StoredRows(database).size(), 1);
    // The server has ended this session already, but the client's side of the connection still has
    // to be freed.
    PQfinish(frozen);

    // Other logins of the cluster have no way in.
    database.Exec(QStringLiteral("CREATE ROLE stranger LOGIN PASSWORD 'stranger'"));
    // The password is right, so the refusal comes from the missing right to connect to the
    // database and not from the login itself.
    PGconn *stranger = connectAs(QStringLiteral("stranger"), QStringLiteral("stranger"));
    EXPECT_NE(PQstatus(stranger), CONNECTION_OK);
    EXPECT_TRUE(QString::fromUtf8(PQerrorMessage(stranger)).contains(QStringLiteral("permission denied")))
        << PQerrorMessage(stranger);
    PQfinish(stranger);
    const auto settings =
        database.Rows(QStringLiteral("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN "
                                     "pg_roles r ON r.oid = s.setrole "
                                     "WHERE r.rolname = 'brindle_publisher'"));
    // With no such row this is an empty text, and the checks below fail with a message instead of
    // reading past the end.
    const QByteArray publisherSettings = settings.value(0).value(0);
    EXPECT_TRUE(publisherSettings.contains("idle_in_transaction_session_timeout=2s"))
        << publisherSettings.data();
    EXPECT_TRUE(publisherSettings.contains("lock_timeout=30s")) << publisherSettings.data();
    EXPECT_TRUE(publisherSettings.contains("tcp_keepalives_idle=60")) << publisherSettings.data();
}

TEST(DownFileReader, TakesWholeAnswersInAnyPiecesAndRefusesTheRest)
{
    QTemporaryDir folder;
    // A row is a JSON line followed directly by its bytes: Sizes [3, 2] announces the five bytes
    // "abcde", FilePos is the number of sizes, and the next line starts with no separator. The
    // last line gives the number of rows, here 2.
    const QByteArray good =
        "{\"FileName\": \"a.txt\", \"FileVer\": \"2\", \"FilePos\": 2, \"Sizes\": [3, 2]}\n"
        "abcde"
        "{\"filename\": \"b.txt\", \"FILEVER\": \"1\", \"FilePos\": 1, \"Sizes\": [4]}\n"
        "wxyz"
        "{\"End\": 2}\n";
    // Each damaged answer changes one thing in the good one or replaces it. Removing 11 bytes
    // takes away exactly the end line with its newline, and the 71680 bytes without a newline show
    // that the reader refuses an overlong line instead of collecting it for ever.
    const struct {
        const char *what;
        QByteArray answer;
        QString reason; // empty: taken whole
    } cases[] = {
        {"whole", good, {}},
        {"cut inside a file", good.left(60), QStringLiteral("answer cut short")},
        {"cut before the end line", good.left(good.size() - 11), QStringLiteral("answer cut short")},
        {"a row missing at the end", QByteArray(good).replace("\"End\": 2", "\"End\": 3"),
         QStringLiteral("answer is not a data packet")},
        {"more after the end", good + "x", QStringLiteral("answer goes on after its end")},
        {"not a packet", "<html>oops</html>\n", QStringLiteral("answer is not a data packet")},
        {"a line without end", QByteArray(70 * 1024, 'x'), QStringLiteral("answer is not a data packet")},
        {"negative size", "{\"FileName\": \"a\", \"FileVer\": \"1\", \"FilePos\": 1, \"Sizes\": [-1]}\n",
         QStringLiteral("answer is not a data packet")},
    };
    // Single bytes split the input at every possible place, steps of 7 cut across lines and
    // contents unevenly, and 1 MiB exceeds the longest answer, so that one goes in with a single
    // call.
    for (const auto &c : cases)
        for (const qsizetype step : {qsizetype(1), qsizetype(7), qsizetype(1) << 20}) {
            SCOPED_TRACE(std::string(c.what) + " in steps of " + std::to_string(step));
            TDownFileReader reader(folder.path(),
                                   [](const TDownFileRow &row) { return row.FileName == "a.txt"; });
            bool fed = true;
            // Stops at the first piece refused, as the reader's reason is then settled; the last
            // piece is cut to what is left.
            for (qsizetype at = 0; at < c.answer.size() && fed; at += step)
                fed = reader.Feed(c.answer.constData() + at, std::min(step, c.answer.size() - at));
            // Feed cannot know that nothing more will come, so a cut answer shows only in Finish,
            // which is called just when every piece was accepted.
            const bool whole = fed && reader.Finish();
            EXPECT_EQ(whole, c.reason.isEmpty());
            EXPECT_EQ(reader.reason, c.reason);
            if (!whole) {
                // The folder is shared by all cases and steps, so anything left behind would make
                // a later check for an empty folder fail.
                reader.Discard();
                EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "a failed answer leaves no zip";
                continue;
            }
            ASSERT_EQ(reader.rows.size(), 2);
            EXPECT_EQ(ReadFileBytes(reader.rows[0].ZipPath), "abcde");
            EXPECT_EQ(reader.rows[0].FileVer, QStringLiteral("2"));
            EXPECT_TRUE(reader.rows[1].ZipPath.isEmpty()) << "an unwanted row is passed over";
            EXPECT_EQ(reader.rows[1].FileName, QStringLiteral("b.txt")) << "field names in any case";
            // A row taken whole leaves its zip to the caller; it is removed here to have the
            // folder empty for the next round.
            QFile::remove(reader.rows[0].ZipPath);
        }

    // Rows the client cannot use are named, not written, and the answer
    // goes on past them.
    const QByteArray odd =
        "{\"FileName\": \"../x\", \"FileVer\": \"1\", \"FilePos\": 1, \"Sizes\": [1]}\nz"
        "{\"FileName\": \"c\", \"FileVer\": \"1\", \"FilePos\": 2, \"Sizes\": [1, null]}\nz"
        "{\"FileName\": \"d\", \"FilePos\": 1, \"Sizes\": [1]}\nz"
        "{\"FileName\": \"e\", \"FileVer\": \"1\", \"FilePos\": 7, \"Sizes\": []}\n"
        "{\"End\": 4}\n";
    // Wants every row, so an empty ZipPath below can only come from the row's own problem and not
    // from the filter.
    TDownFileReader reader(folder.path(), [](const TDownFileRow &) { return true; });
    // The answer as a whole is valid: the end line says 4 because unusable rows count too, and
    // their announced bytes must still be skipped to find the next line.
    ASSERT_TRUE(reader.Feed(odd.constData(), odd.size()) && reader.Finish()) << reader.reason.toStdString();
    QStringList problems;
    for (const TDownFileRow &row : std::as_const(reader.rows)) {
        problems << row.Problem;
        EXPECT_TRUE(row.ZipPath.isEmpty());
    }
    // In the order of the rows. The null in the third row's neighbour list [1, null] is reported
    // by its place, filedata2, and FilePos 7 with no sizes at all is a bad chunk count.
    EXPECT_EQ(
        problems,
        (QStringList{QStringLiteral("not a plain file name: ../x"), QStringLiteral("row without filedata2"),
                     QStringLiteral("row without filever"), QStringLiteral("bad chunk count")}));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}
