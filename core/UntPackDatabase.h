#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

class QLineEdit;
class QPushButton;
class QToolButton;

// 数据库备份: the program's databases into a zip archive.
class TfrmPackDatabase : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmPackDatabase(const TSession &session, QWidget *parent = nullptr);
    QToolButton *tBtnBackup;
    QLineEdit *edtPath;
    QPushButton *btnPath;
    void tBtnBackupClick();
    void btnPathClick();

private:
    TSession FSession; // the login the window works for
};

// 数据库还原: the program's databases back from an archive.
class TfrmRecoverDatabase : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmRecoverDatabase(const TSession &session, QWidget *parent = nullptr);
    QToolButton *tbnRecover;
    QLineEdit *edtFile;
    QPushButton *btnFile;
    void tbnRecoverClick();
    void btnFileClick();
    // Called after the databases were replaced or the attempt failed, to
    // open the connections again: the system database and the session's
    // year.
    static void ReconnectDatabases(const TSession &session);

private:
    TSession FSession; // the login the window works for
};
