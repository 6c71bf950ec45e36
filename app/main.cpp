#include "app/UntMain.h"
#include "app/UntStartup.h"
#include "core/Database.h"
#include "platform/Allocator.h"
#include "platform/UntMessageBoxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char **argv)
{
    FixAllocatorThresholds();
    QApplication app(argc, argv);
    // Qt's own dialogs (print, preview, file choosers) speak the users' language.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);
    InstallQtMessageBoxes();
    TStartupOptions options;
    options.Arguments = QApplication::arguments();
    // The program's databases: opened by the start, completed by the login,
    // held by the session; they outlive every window.
    TDatabases databases;
    TStartupResult started = RunStartup(options, databases);
    if (!started.MainWindow)
        return started.ExitCode;
    return app.exec();
}
