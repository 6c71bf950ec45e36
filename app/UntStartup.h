#pragma once

#include <QStringList>

#include <memory>

#include "app/UntMain.h"
#include "platform/FolderLock.h"
#include "platform/InstanceLock.h"

class QLocalServer;
class TDatabases;

struct TStartupOptions {
    QStringList Arguments; // the command line (--home DIR)
    int SplashMs = 1000;   // how long the start-up picture stays
    QString LockFolder;    // folder of the single-instance lock; empty: the temp folder
};

struct TStartupResult {
    int ExitCode = 0;
    // Set only when the program goes on to its main loop.
    std::unique_ptr<TFrmMain> MainWindow;
    std::unique_ptr<InstanceLock> Lock;
    // The lock held in the program folder while the program runs.
    std::unique_ptr<FolderLock> HomeLock;
    // Brings the main window to the front when the same user starts again.
    std::unique_ptr<QLocalServer> Raiser;
    TStartupResult();
    TStartupResult(TStartupResult &&) noexcept;
    TStartupResult &operator=(TStartupResult &&) noexcept;
    ~TStartupResult();
    // How long the start-up picture alone kept the user waiting.
    qint64 SplashWaitNs = 0;
};

// The start-up sequence up to the main loop: single instance, program
// folder and its lock, splash, databases with migration and upgrade, main window and
// first login. Where the program must end (second instance, missing system
// database or ini file, first login cancelled) no window is returned.
// databases: the set the start opens, which the login and the session then
// work on; it must outlive the main window.
TStartupResult RunStartup(const TStartupOptions &options, TDatabases &databases);
