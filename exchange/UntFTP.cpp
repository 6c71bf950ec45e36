/*
 * Connects to an FTP server, browses its folders and uploads one chosen file into the folder
 * shown. TestConnection puts the entered login into FClient and connects; ListDir fills the
 * listing and keeps FCurrentDir and FListedNames in step with it. An upload goes through both
 * again before sending, so that it does not rely on an old connection or old names. Failures of
 * FClient arrive as AppError and are shown after the wait cursor is gone.
 */
#include "exchange/UntFTP.h"

#include "core/Public.h"
#include "core/UntNotices.h"
#include "core/UntShowProgress.h"
#include "exchange/UntPackChooser.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// Item data role on column 0 that tells folders from files; ListDir sets it and lvFileDblClick
// reads it.
constexpr int kIsDirRole = Qt::UserRole + 7;
const QString kSection = QStringLiteral("FTP SETUP");
} // namespace

TfrmFTP::TfrmFTP(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmFTP");
    setWindowTitle(QStringLiteral("FTP传输"));
    resize(760, 520);
    // The form itself offers no context menu; the listing has its own.
    setContextMenuPolicy(Qt::PreventContextMenu);

    tBtnTestNet = AddToolButton("tBtnTestNet", QStringLiteral("检测网络"));
    tBtnUpLoad = AddToolButton("tBtnUpLoad", QStringLiteral("上传"));
    tBtnCancel = AddToolButton("tBtnCancel", QStringLiteral("重填"));
    // Stays off until SetConnectedControls(true) after a successful connection.
    tBtnUpLoad->setEnabled(false);

    GroupBox3 = new QGroupBox(QStringLiteral("传输设置"), ClientArea());
    GroupBox3->setObjectName("GroupBox3");
    auto *grid = new QGridLayout(GroupBox3);
    // A field without an extra widget spans columns 1 and 2, so it ends flush with the row that
    // has the browse button in column 2.
    auto addRow = [&](int row, const QString &caption, QWidget *field, QWidget *extra = nullptr) {
        grid->addWidget(new QLabel(caption, GroupBox3), row, 0);
        grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
        if (extra)
            grid->addWidget(extra, row, 2);
    };
    edtServer = new QLineEdit(GroupBox3);
    edtServer->setObjectName("edtServer");
    edtUser = new QLineEdit(GroupBox3);
    edtUser->setObjectName("edtUser");
    edtPassword = new QLineEdit(GroupBox3);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtFile = new QLineEdit(GroupBox3);
    edtFile->setObjectName("edtFile");
    SetFieldReadOnly(edtFile);
    edtFile->installEventFilter(this);
    btnFile = new QPushButton(QStringLiteral("..."), GroupBox3);
    btnFile->setObjectName("btnFile");
    edtPort = new QLineEdit(QString::number(gFtpPort), GroupBox3);
    edtPort->setObjectName("edtPort");
    edtPort->setMaxLength(6);
    SetFieldReadOnly(edtPort);
    // The port is shown but cannot be edited; TestConnection still reads it from this field, so
    // the text must remain a number.
    edtPort->setEnabled(false);
    edtPort->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(236, 233, 216); }"));
    addRow(0, QStringLiteral("FTP服务器名称(IP):"), edtServer);
    addRow(1, QStringLiteral("端口号:"), edtPort);
    addRow(2, QStringLiteral("用户名:"), edtUser);
    addRow(3, QStringLiteral("密码:"), edtPassword);
    addRow(4, QStringLiteral("文  件:"), edtFile, btnFile);

    GroupBox2 = new QGroupBox(QStringLiteral("FTP服务器信息"), ClientArea());
    GroupBox2->setObjectName("GroupBox2");
    edtCurrentDir = new QLineEdit(GroupBox2);
    edtCurrentDir->setObjectName("edtCurrentDir");
    SetFieldReadOnly(edtCurrentDir);
    edtCurrentDir->setEnabled(false);
    sbtnUp = new QToolButton(GroupBox2);
    sbtnUp->setObjectName("sbtnUp");
    sbtnUp->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    sbtnUp->setToolTip(QStringLiteral("上一级目录"));
    lvFile = new QTreeWidget(GroupBox2);
    lvFile->setObjectName("lvFile");
    lvFile->setRootIsDecorated(false);
    lvFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFile->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("文件大小"), QStringLiteral("类型"),
                             QStringLiteral("更改时间"), QStringLiteral("所有者")});
    for (int column = 0; column < 5; ++column)
        lvFile->setColumnWidth(column, QList<int>{300, 100, 150, 200, 100}[column]);
    lvFile->setContextMenuPolicy(Qt::CustomContextMenu);
    pmListType = new QMenu(this);
    pmListType->setObjectName("pmListType");
    mmXX = pmListType->addAction(QStringLiteral("详细信息(&D)"));
    mmXX->setObjectName("mmXX");
    mmXX->setCheckable(true);
    mmPP = pmListType->addAction(QStringLiteral("平铺(&S)"));
    mmPP->setObjectName("mmPP");
    mmPP->setCheckable(true);
    lblSecurity = new QLabel(GroupBox2);
    lblSecurity->setObjectName("lblSecurity");
    lblSecurity->setWordWrap(true);
    auto *dirRow = new QHBoxLayout;
    dirRow->addWidget(new QLabel(QStringLiteral("当前目录:"), GroupBox2));
    dirRow->addWidget(edtCurrentDir, 1);
    dirRow->addWidget(sbtnUp);
    auto *listing = new QVBoxLayout(GroupBox2);
    listing->addLayout(dirRow);
    listing->addWidget(lvFile, 1);
    listing->addWidget(lblSecurity);

    ClientLayout()->addWidget(GroupBox3);
    ClientLayout()->addWidget(GroupBox2, 1);

    OpenDialogFile = NewPackOpenDialog(this);

    connect(tBtnTestNet, &QToolButton::clicked, this, &TfrmFTP::tBtnTestNetClick);
    connect(tBtnUpLoad, &QToolButton::clicked, this, &TfrmFTP::tBtnUpLoadClick);
    connect(tBtnCancel, &QToolButton::clicked, this, &TfrmFTP::tBtnCancelClick);
    connect(btnFile, &QPushButton::clicked, this, &TfrmFTP::btnFileClick);
    connect(sbtnUp, &QToolButton::clicked, this, &TfrmFTP::sbtnUpClick);
    connect(mmXX, &QAction::triggered, this, &TfrmFTP::mmXXClick);
    connect(mmPP, &QAction::triggered, this, &TfrmFTP::mmPPClick);
    connect(lvFile, &QTreeWidget::itemDoubleClicked, this, &TfrmFTP::lvFileDblClick);
    // The requested point is in the coordinates of the viewport, not of the tree with its header,
    // hence the mapping through viewport().
    connect(lvFile, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmListType->popup(lvFile->viewport()->mapToGlobal(at)); });
    connect(edtServer, &QLineEdit::returnPressed, edtUser, qOverload<>(&QWidget::setFocus));
    connect(edtUser, &QLineEdit::returnPressed, edtPassword, qOverload<>(&QWidget::setFocus));

    // Runs last because it touches the fields, the tree and the menu actions created above.
    FormShow();
}

TfrmFTP::~TfrmFTP() = default;

// Puts the form back to its starting state, both on opening and for the refill button. An empty
// FCurrentDir means that no folder has been listed yet; ListDir and the upload then start from
// "/". Server and user name come back from the ini file, while the password has to be typed again.
void TfrmFTP::FormShow()
{
    lvFile->clear();
    edtFile->clear();
    edtPassword->clear();
    edtCurrentDir->clear();
    FCurrentDir.clear();
    FListedNames.clear();
    edtFile->setEnabled(false);
    sbtnUp->setEnabled(false);
    mmXXClick();
    edtServer->setText(ReadIniString(kSection, QStringLiteral("FTP")));
    edtUser->setText(ReadIniString(kSection, QStringLiteral("USERNAME")));
    edtServer->setFocus();
}

void TfrmFTP::tBtnCancelClick()
{
    FormShow();
}

void TfrmFTP::SetConnectedControls(bool connected)
{
    tBtnUpLoad->setEnabled(connected);
    edtFile->setEnabled(connected);
    sbtnUp->setEnabled(connected);
}

// Connects with the entered login and leaves the outcome in FConnected, 1 or 0. With forUpload
// set, success is silent and the current folder is kept, since the upload lists that folder
// itself; otherwise success is announced and the listing starts over at "/". A missing server name
// returns early and leaves FConnected as it was.
void TfrmFTP::TestConnection(bool forUpload)
{
    if (edtServer->text().trimmed().isEmpty()) {
        ShowInfo(QStringLiteral("未指定FTP服务器地址！"));
        edtServer->setFocus();
        return;
    }
    // A blank user name means an anonymous login. The name is written into the field, so the user
    // sees it and it is also the one stored below; a password typed without a name is dropped.
    if (edtUser->text().trimmed().isEmpty()) {
        edtUser->setText(QStringLiteral("Anonymous"));
        edtPassword->clear();
    }
    FClient.SetServer(edtServer->text().trimmed(), edtPort->text().toInt(), edtUser->text().trimmed(),
                      edtPassword->text().trimmed());
    // The error text is kept until the override cursor is restored. Override cursors form a stack,
    // so each set needs its restore on the failing path too, and the message must not appear under
    // a wait cursor.
    QString failure;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        FClient.Connect();
    } catch (const AppError &error) {
        failure = error.message();
    }
    QApplication::restoreOverrideCursor();
    if (!failure.isEmpty()) {
        // A failed connection also empties the listing and the names, so that nothing from an
        // earlier server stays on view as if it were still reachable.
        FConnected = 0;
        SetConnectedControls(false);
        edtCurrentDir->clear();
        lvFile->clear();
        FListedNames.clear();
        lblSecurity->clear();
        ShowInfo(QStringLiteral("FTP服务器连接失败！") + u'\n' + failure);
        return;
    }
    SetConnectedControls(true);
    FConnected = 1;
    lblSecurity->setText(
        FClient.Secure()
            ? QStringLiteral("已使用加密连接(TLS)。")
            : QStringLiteral("注意：该服务器不支持加密连接(TLS)，用户名、密码和文件以明文传输。"));
    if (!forUpload)
        ShowInfo(QStringLiteral("FTP服务器连接成功！"));
    SetFileAttr(GetAppPath() + kIniFileName, 2);
    // Server and user name are stored only after a connection succeeded, so a mistyped server does
    // not replace the last working one. The password is not written here.
    ShowNotices(WriteIniString(kSection, QStringLiteral("FTP"), edtServer->text().trimmed()));
    ShowNotices(WriteIniString(kSection, QStringLiteral("USERNAME"), edtUser->text().trimmed()));
    if (!forUpload) {
        FCurrentDir = QStringLiteral("/");
        edtCurrentDir->setText(FCurrentDir);
        ListDir(FCurrentDir);
    }
}

void TfrmFTP::tBtnTestNetClick()
{
    TestConnection(false);
}

// Resolves folder against the shown one, e.g. an entry's name or "..", and lists the result. The
// listing, FCurrentDir and the path field change only after the server has answered, so a refused
// folder leaves the previous view intact. A caller may pass FCurrentDir itself: folder is read for
// target before FCurrentDir is assigned and not used afterwards.
bool TfrmFTP::ListDir(const QString &folder)
{
    const QString target =
        ResolveRemoteFolder(FCurrentDir.isEmpty() ? QStringLiteral("/") : FCurrentDir, folder);
    QList<TFtpEntry> entries;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString failure;
    try {
        entries = FClient.List(target);
    } catch (const AppError &error) {
        failure = error.message();
    }
    QApplication::restoreOverrideCursor();
    if (!failure.isEmpty()) {
        ShowError(QStringLiteral("无法打开FTP目录") + target + u'\n' + failure);
        return false;
    }
    lvFile->clear();
    FListedNames.clear();
    FCurrentDir = target;
    edtCurrentDir->setText(target);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const TFtpEntry &entry : entries) {
        auto *item = new QTreeWidgetItem(lvFile);
        item->setText(0, entry.Name);
        item->setIcon(0, entry.IsDir ? folderIcon : fileIcon);
        item->setData(0, kIsDirRole, entry.IsDir);
        item->setText(1, entry.IsDir ? QString() : QString::number(entry.Size));
        item->setText(2, entry.IsDir ? QStringLiteral("文件文件夹") : QStringLiteral("其它类型"));
        item->setText(3, entry.Modified.isValid()
                             ? entry.Modified.toString(QStringLiteral("yyyy/MM/dd HH:mm"))
                             : QString());
        item->setText(4, entry.Owner);
        // Folders are recorded as well as files, so the upload also asks when a folder already has
        // the file's name. The later lookup is case-sensitive: "a.RAR" does not match "a.rar".
        FListedNames << entry.Name;
    }
    return true;
}

// Files are ignored. text(0) returns its own string, which matters because ListDir clears the tree
// and thereby deletes item while the name is in use.
void TfrmFTP::lvFileDblClick(QTreeWidgetItem *item)
{
    if (item && item->data(0, kIsDirRole).toBool())
        ListDir(item->text(0));
}

void TfrmFTP::sbtnUpClick()
{
    // Nothing lies above "/", and before the first listing there is no folder to leave.
    if (!FCurrentDir.isEmpty() && FCurrentDir != u"/")
        ListDir(QStringLiteral(".."));
}

// Shows the header and columns 1 to 4 again. Both actions are checkable and a click toggles the
// clicked one, so both marks are set explicitly: choosing the active view again keeps it marked.
// setChecked does not emit triggered, so the two slots do not call each other.
void TfrmFTP::mmXXClick()
{
    lvFile->setHeaderHidden(false);
    for (int column = 1; column < 5; ++column)
        lvFile->setColumnHidden(column, false);
    mmXX->setChecked(true);
    mmPP->setChecked(false);
}

// Leaves only column 0, the icon and name. The rows stay the same, so switching views needs no new
// listing.
void TfrmFTP::mmPPClick()
{
    lvFile->setHeaderHidden(true);
    for (int column = 1; column < 5; ++column)
        lvFile->setColumnHidden(column, true);
    mmXX->setChecked(false);
    mmPP->setChecked(true);
}

void TfrmFTP::btnFileClick()
{
    // Cancelling returns an empty string and keeps the file chosen before.
    const QString chosen = ChoosePackFile(OpenDialogFile, FSession.Year);
    if (!chosen.isEmpty())
        edtFile->setText(chosen);
}

// The file field takes no typing, so a double click on it opens the file dialog as the button
// does. Returning true keeps the click from the field, which would otherwise select text.
bool TfrmFTP::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtFile && event->type() == QEvent::MouseButtonDblClick) {
        btnFileClick();
        return true;
    }
    return TFrmParentshow::eventFilter(watched, event);
}

// Connects anew, lists the target folder, asks before replacing a file and then sends. The order
// matters: the names compared must come from the connection that is used for the upload. Each
// early return comes after TestConnection, ListDir or this method has told the user the reason, or
// after the user has answered no.
void TfrmFTP::tBtnUpLoadClick()
{
    TestConnection(true);
    if (FConnected != 1)
        return;
    if (edtFile->text().isEmpty()) {
        ShowInfo(QStringLiteral("请选择要上传的文件！"));
        edtFile->setFocus();
        return;
    }
    // The field holds native separators from ChoosePackFile; Qt's file classes work with "/". The
    // messages below keep the native form.
    const QString localPath = QDir::fromNativeSeparators(edtFile->text());
    const QString fileName = QFileInfo(localPath).fileName();
    // The server's folder as it is now, not as it was when last listed: a
    // file that arrived since then is not replaced without asking.
    if (FCurrentDir.isEmpty())
        FCurrentDir = QStringLiteral("/");
    // Without a current list of names the check for an existing file would mean nothing, so a
    // refused listing ends the upload.
    if (!ListDir(FCurrentDir))
        return;
    if (FListedNames.contains(fileName) &&
        !AskYesNo(QStringLiteral("文件已经存在，是否覆盖？"), QStringLiteral("提示")))
        return;

    tBtnUpLoad->setEnabled(false);
    QString failure;
    // Keeps this value when Upload throws, so no note is built for a failed upload.
    TFtpUploadWay way = TFtpUploadWay::Renamed;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // The inner block ends the guard's life before the result message is shown.
        TProgressGuard progress(QStringLiteral("正在上传文件，请稍候..."));
        try {
            way = FClient.Upload(localPath, FCurrentDir, fileName);
        } catch (const AppError &error) {
            failure = error.message();
        }
    }
    QApplication::restoreOverrideCursor();
    // The way of the upload is told only when it is not the usual one.
    QString note;
    if (way != TFtpUploadWay::Renamed)
        note += QStringLiteral("\n服务器不允许改名，文件已直接以原名写入，大小已核对。");
    // DirectPartLeft also differs from Renamed, so it gets both notes: the file was written
    // directly, and the temporary file remained.
    if (way == TFtpUploadWay::DirectPartLeft)
        note += QStringLiteral("\n服务器不允许删除，临时文件") + TFtpClient::PartName(fileName) +
                QStringLiteral("留在了服务器上。");
    if (failure.isEmpty())
        ShowInfo(edtFile->text() + QStringLiteral("上传成功！") + note);
    else
        ShowInfo(edtFile->text() + QStringLiteral("上传失败！") + u'\n' + failure);
    // Lists again after success and failure alike, as either may have changed what the folder
    // holds.
    ListDir(FCurrentDir);
    tBtnUpLoad->setEnabled(true);
    tBtnTestNet->setEnabled(true);
    sbtnUp->setEnabled(true);
}
