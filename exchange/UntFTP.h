#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"
#include "exchange/FtpUpload.h"

#include <QStringList>

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// FTP传输: uploads a pack into a folder of an FTP server.
class TfrmFTP : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmFTP(const TSession &session, QWidget *parent = nullptr);
    ~TfrmFTP() override;

    QToolButton *tBtnTestNet = nullptr;
    QToolButton *tBtnUpLoad = nullptr;
    QToolButton *tBtnCancel = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLineEdit *edtServer = nullptr;
    QLineEdit *edtUser = nullptr;
    QLineEdit *edtPassword = nullptr;
    QLineEdit *edtFile = nullptr;
    QPushButton *btnFile = nullptr;
    QLineEdit *edtPort = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLineEdit *edtCurrentDir = nullptr;
    QToolButton *sbtnUp = nullptr;
    QTreeWidget *lvFile = nullptr;
    QMenu *pmListType = nullptr;
    QAction *mmXX = nullptr;
    QAction *mmPP = nullptr;
    QFileDialog *OpenDialogFile = nullptr;
    TSession FSession; // the login the window works for
    // Says whether the connection is encrypted; a plain one is pointed out.
    QLabel *lblSecurity = nullptr;

    int FConnected = 0;

public slots:
    void FormShow();
    void tBtnTestNetClick();
    void tBtnUpLoadClick();
    void tBtnCancelClick();
    void btnFileClick();
    void sbtnUpClick();
    void mmXXClick();
    void mmPPClick();
    void lvFileDblClick(QTreeWidgetItem *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void TestConnection(bool forUpload);
    // Lists the folder reached from the shown one by name; false (after
    // telling the user why) when the server refused.
    bool ListDir(const QString &folder);
    void SetConnectedControls(bool connected);

    TFtpClient FClient;
    QString FCurrentDir;
    QStringList FListedNames;
};
