// The library's exported interface (brindle/Brindle.h). Every export catches
// everything: no exception may reach a caller that cannot handle it.

#include "brindle/Brindle.h"

#include "brindle/ConnectionSettings.h"
#include "brindle/UntDBConfig.h"
#include "brindle/UntProgress.h"
#include "brindle/Updater.h"
#include "brindle/untConsts.h"
#include "platform/Messages.h"
#include "platform/UntMessageBoxes.h"

#include <QApplication>
#include <QMetaObject>

#include <cstring>
#include <memory>

namespace
{
// What one call that may show windows sets up and takes down again: an
// application when the caller has none, and message boxes owned by the
// caller's window. Nothing of it outlives the call.
class WindowCall
{
public:
    explicit WindowCall(void *appHandle)
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "brindle";
            static char *argv[] = {name, nullptr};
            ownApplication = std::make_unique<QApplication>(argc, argv);
        }
        usable = qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
        if (!usable)
            return;
        owner = static_cast<QWidget *>(appHandle);
        boxes = std::make_unique<QtMessageBoxes>(owner);
        previousHandler = SetMessageHandler(boxes.get());
    }
    ~WindowCall()
    {
        if (boxes)
            SetMessageHandler(previousHandler);
    }
    WindowCall(const WindowCall &) = delete;
    WindowCall &operator=(const WindowCall &) = delete;

    // False in a program whose application cannot show windows.
    bool Usable() const { return usable; }
    QWidget *Owner() const { return owner; }
    bool OwnApplication() const { return ownApplication != nullptr; }

private:
    std::unique_ptr<QApplication> ownApplication;
    std::unique_ptr<QtMessageBoxes> boxes;
    MessageHandler *previousHandler = nullptr;
    QWidget *owner = nullptr;
    bool usable = false;
};

QString FromUtf8(const char *text)
{
    return QString::fromUtf8(text);
}

// The window that owns the library's windows: the caller's, else the owner
// when it is a widget.
QWidget *ParentOf(void *owner, const WindowCall &call)
{
    return call.Owner() ? call.Owner() : qobject_cast<QWidget *>(static_cast<QObject *>(owner));
}

// The updater of one call on the user's server settings, its progress window
// over the caller's; a failed connection test is said at once.
struct UpdaterCall {
    explicit UpdaterCall(QWidget *parent) : progress(parent), updater(ServerSettings(), &progress)
    {
        if (updater.ConnectionTestFailed())
            ShowError(brindle::kMsgConnectFailed);
    }
    static TDBCntInfo ServerSettings()
    {
        TDBCntInfo info;
        ReadDBCntInfo(info);
        return info;
    }
    TProgressForm progress;
    TUpdater updater;
};

void ShowCodeMessage(int code)
{
    const QString message = brindle::UpdaterCodeMessage(code);
    if (!message.isEmpty())
        ShowError(message);
}

// The archive exports: 1 when work succeeded on the two paths, 0 otherwise
// (also for a missing path).
int ArchiveCall(const char *first, const char *second, bool (*work)(const QString &, const QString &))
{
    try {
        return first && second && work(FromUtf8(first), FromUtf8(second)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
} // namespace

extern "C" {

BRINDLE_API bool GetCntInfo(BrindleCntInfo *Info)
{
    try {
        if (!Info)
            return false;
        const auto config = LoadConfigFile(brindle::ConfigFilePath());
        if (!config)
            return false;
        const QByteArray texts[] = {config->ServerName.toUtf8(), config->DBName.toUtf8(),
                                    config->UserName.toUtf8(), config->Password.toUtf8()};
        const std::pair<char *, int> buffers[] = {{Info->ServerName, Info->ServerNameSize},
                                                  {Info->DBName, Info->DBNameSize},
                                                  {Info->UserName, Info->UserNameSize},
                                                  {Info->Password, Info->PasswordSize}};
        for (int i = 0; i < 4; ++i)
            if (!buffers[i].first || buffers[i].second <= texts[i].size())
                return false;
        for (int i = 0; i < 4; ++i)
            std::memcpy(buffers[i].first, texts[i].constData(), size_t(texts[i].size()) + 1);
        Info->DBType = config->DBType;
        return true;
    } catch (...) {
        return false;
    }
}

BRINDLE_API void SetCntInfo(void *Owner, void *AppHandle)
{
    try {
        WindowCall call(AppHandle);
        if (call.Usable())
            ShowDBConfig(ParentOf(Owner, call));
    } catch (...) {
    }
}

BRINDLE_API bool UpdateClientFiles(void *Owner, void *AppHandle, int *Count)
{
    try {
        WindowCall call(AppHandle);
        if (!call.Usable())
            return false;
        UpdaterCall run(ParentOf(Owner, call));
        bool appServerDown = false;
        const int code = run.updater.DownloadFiles(&appServerDown);
        const bool quitAsked = appServerDown && !AskYesNo(brindle::kAskReconfigureAppSvr);
        const bool failed = code == brindle::kConnectFailed || code == brindle::kUnzipFailed ||
                            code == brindle::kDownloadFailed;
        if (failed)
            ShowCodeMessage(code);
        // No is the user's wish to end the calling program: its own loop is
        // asked to quit once this call and its boxes are over.
        if (quitAsked && !call.OwnApplication())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        if (failed)
            return false;
        if (Count)
            *Count = code;
        return true;
    } catch (...) {
        return false;
    }
}

BRINDLE_API bool UpdateServerFiles(const char *const *Files, const char *const *Versions, int Count,
                                   void *Owner, void *AppHandle)
{
    try {
        if (Count < 0 || (Count > 0 && (!Files || !Versions)))
            return false;
        for (int i = 0; i < Count; ++i)
            if (!Files[i] || !Versions[i])
                return false;
        WindowCall call(AppHandle);
        if (!call.Usable())
            return false;
        UpdaterCall run(ParentOf(Owner, call));
        for (int i = 0; i < Count; ++i)
            run.updater.AddFile(FromUtf8(Files[i]), FromUtf8(Versions[i]));
        const int code = run.updater.UploadFiles();
        ShowCodeMessage(code);
        return code == brindle::kUpdateOk;
    } catch (...) {
        return false;
    }
}

BRINDLE_API int TestConnection(void)
{
    try {
        TDBCntInfo info;
        ReadDBCntInfo(info);
        if (TestDBCntInfo(info))
            return 1;
        WindowCall call(nullptr);
        if (call.Usable())
            ShowError(brindle::kMsgConnectFailed);
        return 0;
    } catch (...) {
        return 0;
    }
}

BRINDLE_API int DecompressFile(const char *ZipName, const char *DestDir)
{
    return ArchiveCall(ZipName, DestDir,
                       [](const QString &zip, const QString &dir) { return UnzipToDir(zip, dir) > 0; });
}

BRINDLE_API int CompressFile(const char *Src, const char *ZipName)
{
    return ArchiveCall(Src, ZipName, ZipOneFile);
}
}
