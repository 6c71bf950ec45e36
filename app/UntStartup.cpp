#include "app/UntStartup.h"

#include "app/UntMain.h"
#include "app/UntSplash.h"
#include "core/Database.h"
#include "core/Migration.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/Upgrade.h"
#include "platform/AppError.h"
#include "platform/FolderLock.h"
#include "platform/InstanceLock.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace
{
// Where the copy that runs listens for the later starts of its user: beside
// the user's own lock, so no other user reaches it.
QString RaiseServerName(const InstanceLock &lock)
{
    return lock.path() + QStringLiteral(".raise");
}

void AskRunningCopyToFront(const InstanceLock &lock)
{
    QLocalSocket socket;
    socket.connectToServer(RaiseServerName(lock));
    if (socket.waitForConnected(500)) {
        socket.write("raise\n");
        socket.waitForBytesWritten(500);
        socket.disconnectFromServer();
    }
}

// Passes every message on to the installed boxes after closing the splash.
class TSplashClosingMessages : public MessageHandler
{
public:
    explicit TSplashClosingMessages(QWidget &splash) : splash(splash), next(SetMessageHandler(this)) {}
    ~TSplashClosingMessages() override { SetMessageHandler(next); }
    void information(const QString &caption, const QString &text) override
    {
        splash.close();
        if (next)
            next->information(caption, text);
    }
    void error(const QString &caption, const QString &text) override
    {
        splash.close();
        if (next)
            next->error(caption, text);
    }
    void errorWithReason(const QString &caption, const QString &text, const QString &reason) override
    {
        splash.close();
        if (next)
            next->errorWithReason(caption, text, reason);
    }
    bool question(const QString &caption, const QString &text) override
    {
        splash.close();
        return next ? next->question(caption, text) : true;
    }
    int overwrite(const QString &caption, const QString &text) override
    {
        splash.close();
        return next ? next->overwrite(caption, text) : int(OverwriteYes);
    }

private:
    QWidget &splash;
    MessageHandler *next;
};

std::unique_ptr<QLocalServer> ListenForLaterStarts(const InstanceLock &lock, TFrmMain *window)
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that crashed: the lock is ours, so the socket is too.
    QLocalServer::removeServer(RaiseServerName(lock));
    if (!server->listen(RaiseServerName(lock)))
        return nullptr;
    QLocalServer *listening = server.get();
    QObject::connect(listening, &QLocalServer::newConnection, window, [listening, window] {
        while (QLocalSocket *socket = listening->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (window->isMinimized())
                window->showMaximized();
            window->raise();
            window->activateWindow();
        }
    });
    return server;
}
} // namespace

TStartupResult RunStartup(const TStartupOptions &options, TDatabases &databases)
{
    TStartupResult result;
    result.Lock = std::make_unique<InstanceLock>(QStringLiteral("QDTarnwell"), options.LockFolder);
    if (!result.Lock->tryLock()) {
        // The user's copy that runs already comes to the front instead.
        AskRunningCopyToFront(*result.Lock);
        result.Lock.reset();
        return result;
    }
    // No application display name: the platform would append it to every
    // caption, message boxes included. Captions are shown as they are.

    QString error;
    QString folder;
    // Two copies on one folder would each save over the other's rows, so the
    // folder is used by one running copy, whoever runs it. Its lock is taken
    // before anything in it is seeded or cleaned up.
    switch (PrepareProgramFolder(options.Arguments, &folder, &result.HomeLock, &error)) {
    case TFolderStart::Ready:
        break;
    case TFolderStart::InUse:
        ShowInfo(FolderInUseMessage(folder, result.HomeLock->holder()));
        result.HomeLock.reset();
        result.ExitCode = 1;
        return result;
    case TFolderStart::Failed:
        ShowError(error);
        result.HomeLock.reset();
        result.ExitCode = 1;
        return result;
    }
    if (!OpenProgramFolder(folder, &error)) {
        ShowError(error);
        result.ExitCode = 1;
        return result;
    }
    SetFileAttr(GetAppPath() + "Pellmarsh.mdb", 2);
    SetFileAttr(GetAppPath() + kIniFileName, 2);

    {
        TFrmSplash splash;
        // The splash stays on top: a box of the start shown under it would
        // leave the user before a picture that never goes away.
        TSplashClosingMessages closeSplashFirst(splash);
        QElapsedTimer splashWait;
        splashWait.start();
        splash.ShowFor(options.SplashMs);
        result.SplashWaitNs = splashWait.nsecsElapsed();
        InstallStartupHooks(databases);
        // The migration's failure is told in its place among the start's
        // messages, before the upgrade's.
        databases.MigrateLegacyDb = [&databases] { ShowNotices(MigrateLegacyDb(databases)); };
        try {
            const TOutcome opened = databases.OpenSystemDb();
            if (!ShowNotices(opened))
                return result;
            databases.RunStartupSteps();
        } catch (const TSystemDbRefused &refused) {
            ShowInfo(refused.message());
            result.ExitCode = 1;
            return result;
        } catch (const AppError &failure) {
            // A system database that could not be connected has had its
            // message from the first step; it is not said twice.
            if (databases.SystemDbConnected())
                ShowError(failure.message());
            result.ExitCode = 1;
            return result;
        }
    }

    // No login yet: the first one settles the rest of the session.
    TSession beforeLogin;
    beforeLogin.Databases = &databases;
    beforeLogin.SystemDb = databases.ADOConn;
    beforeLogin.BudgetDb = databases.ADOConn_Yu;
    beforeLogin.FinalDb = databases.ADOConn_Jue;
    auto window = std::make_unique<TFrmMain>(beforeLogin);
    if (!window->FormCreate())
        return result;
    window->showMaximized();
    result.Raiser = ListenForLaterStarts(*result.Lock, window.get());
    result.MainWindow = std::move(window);
    return result;
}

TStartupResult::TStartupResult() = default;
TStartupResult::TStartupResult(TStartupResult &&) noexcept = default;
TStartupResult &TStartupResult::operator=(TStartupResult &&) noexcept = default;
TStartupResult::~TStartupResult() = default;
