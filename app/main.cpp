#include "app/UntMain.h"
#include "app/UntStartup.h"
#include "platform/UntMessageBoxes.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    InstallQtMessageBoxes();
    TStartupOptions options;
    options.Arguments = QApplication::arguments();
    TStartupResult started = RunStartup(options);
    if (!started.MainWindow)
        return started.ExitCode;
    return app.exec();
}
