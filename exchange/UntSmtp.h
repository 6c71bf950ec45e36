/*
 * Declares the mail window, whose widgets double as its data: the address book, ticks, recipients
 * and attachments are read back from them when needed, with no second copy to keep in step.
 */
#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"
#include "exchange/AddressBook.h"

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTreeWidget;

// 邮件传输: mails packs to the recipients typed or ticked in the address book.
class TfrmSmtp : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmSmtp(const TSession &session, QWidget *parent = nullptr);
    ~TfrmSmtp() override;

    QToolButton *tBtnEmail = nullptr;
    QToolButton *tBtnCancel = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    // Holds the server used for sending and saved with the settings. It is disabled and filled by
    // code, following edtSEmail.
    QLineEdit *edtSmtp = nullptr;
    QLineEdit *edtSEmail = nullptr;
    QLineEdit *edtSPassword = nullptr;
    QTreeWidget *lvREmail = nullptr;
    QLabel *lblAddrTotal = nullptr;
    QToolBar *ToolBar2 = nullptr;
    QToolButton *tBtnAdd = nullptr;
    QToolButton *tBtnModify = nullptr;
    QToolButton *tBtnDelete = nullptr;
    QMenu *pmSelect = nullptr;
    QAction *mmSelectAll = nullptr;
    QAction *mmCancelAll = nullptr;
    QLineEdit *edtSubject = nullptr;
    QPlainTextEdit *mmContent = nullptr;
    QLineEdit *edtREmail = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QListWidget *lbAddContent = nullptr;
    QPushButton *btnBrowse = nullptr;
    QPushButton *btnDelete = nullptr;
    QPlainTextEdit *mmInfo = nullptr;
    QFileDialog *OpenDialogFile = nullptr;
    TSession FSession; // the login the window works for
    QStatusBar *StatusBar1 = nullptr;
    // First panel: whether the last sending was encrypted.
    QLabel *StatusPanel0 = nullptr;

    // The book as listed, in list order.
    QList<TAddressEntry> BookEntries() const;

public slots:
    // Also the slot of tBtnCancel; discards what was entered.
    void FormShow();
    void edtSEmailChange();
    void tBtnEmailClick();
    void tBtnAddClick();
    void tBtnModifyClick();
    void tBtnDeleteClick();
    // Returns at once while FFilling is set, so code that raises the flag has to call it
    // afterwards.
    void lvREmailChange();
    void mmSelectAllClick();
    void mmCancelAllClick();
    void btnBrowseClick();
    void btnDeleteClick();

private:
    void ShowAddrCount();
    void AddBookRow(const QString &name, const QString &address);
    void SendMails();
    // True while code changes rows of lvREmail, to keep itemChanged from rewriting edtREmail
    // halfway. Whoever raises it must lower it or restore the earlier value, or ticks stop
    // reaching the recipient field.
    bool FFilling = false;
};
