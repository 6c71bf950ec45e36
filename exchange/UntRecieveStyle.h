#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

#include <memory>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TCell5;

// 表样接收: replaces the year's templates by those of a template pack.
class TfrmRecieveStyle : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmRecieveStyle(const TSession &session, QWidget *parent = nullptr);
    ~TfrmRecieveStyle() override;

    QToolButton *tBtnImport = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *lbl1 = nullptr;
    QLineEdit *edtZipPath = nullptr;
    QPushButton *btnBrows = nullptr;
    QFileDialog *dlgOpen1 = nullptr;
    QPlainTextEdit *MmInfo = nullptr;
    TSession FSession; // the login the window works for
    // Invisible sheet the applied templates are drawn into.
    std::unique_ptr<TCell5> cl51;

    QString FWorkFolder;
    QString FPackPath;
    QString FPackFileName;
    int FBudgetType = 1;

public slots:
    void FormShow();
    void btnBrowsClick();
    void tBtnImportClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The login's template import for the session's budget type: when the year
// has no applied template of that type, imports the year folder's template
// pack (or one the user picks in dlgOpen1), after showing what it replaces.
// On success notes its budget type in the ini as the last login's; the
// login that runs it settles its session's type itself.
void AutoImportStylesAtLogin(QFileDialog *dlgOpen1, TCell5 &cell, const TSession &session);
