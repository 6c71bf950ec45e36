#include "app/UntMain.h"
#include "app/UntStartup.h"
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
    TStartupResult started = RunStartup(options);
    if (!started.MainWindow)
        return started.ExitCode;
    return app.exec();
}
