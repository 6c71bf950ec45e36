#include "app/UntStartup.h"

#include "app/UntMain.h"
#include "app/UntSplash.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Upgrade.h"
#include "platform/AppError.h"
#include "platform/InstanceLock.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QElapsedTimer>

TStartupResult RunStartup(const TStartupOptions &options)
{
    TStartupResult result;
    result.Lock = std::make_unique<InstanceLock>(QStringLiteral("QDTarnwell"), options.LockFolder);
    if (!result.Lock->tryLock()) {
        result.Lock.reset();
        return result;
    }
    // No application display name: the platform would append it to every
    // caption, message boxes included. Captions are shown as they are.

    QString error;
    if (!SetUpProgramFolder(options.Arguments, &error)) {
        ShowError(error);
        result.ExitCode = 1;
        return result;
    }
    SetFileAttr(GetAppPath() + "Pellmarsh.mdb", 2);
    SetFileAttr(GetAppPath() + kIniFileName, 2);

    {
        TFrmSplash splash;
        QElapsedTimer splashWait;
        splashWait.start();
        splash.ShowFor(options.SplashMs);
        result.SplashWaitNs = splashWait.nsecsElapsed();
        InstallStartupHooks();
        try {
            if (!AppSvr.DataModuleCreate())
                return result;
        } catch (const AppError &failure) {
            // A system database that could not be connected has had its
            // message from the data module; it is not said twice.
            if (gSysDbConnected == 1)
                ShowError(failure.message());
            result.ExitCode = 1;
            return result;
        }
    }

    auto window = std::make_unique<TFrmMain>();
    if (!window->FormCreate())
        return result;
    window->showMaximized();
    result.MainWindow = std::move(window);
    return result;
}
