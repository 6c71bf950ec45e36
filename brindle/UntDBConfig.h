/*
 * Declares the settings dialog and the function that runs it. Showing the dialog loads the file,
 * the OK button writes it back, and the private methods pass the settings along as TDBCntInfo.
 */
#pragma once

#include "brindle/ConnectionSettings.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The connection settings dialog: edits "Config.dat".
class TFrmDBConfig : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmDBConfig(QWidget *owner = nullptr);

    // The widgets belong to their Qt parents, so these pointers are not deleted here.
    QFrame *pnlDBType;
    QLabel *lblDBType;
    QComboBox *cbDBType;
    QFrame *pnlServerName;
    QLabel *lblServerName;
    QLineEdit *edtServerName;
    QFrame *pnlMain;
    QLabel *lblDBName;
    QLabel *lblUserName;
    QLabel *lblPassword;
    QLineEdit *edtDBName;
    QLineEdit *edtUserName;
    QLineEdit *edtPassword;
    QPushButton *btnTest;
    QPushButton *btnOk;
    QPushButton *btnCancel;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void cbDBTypeChange();
    void btnTestClick();
    void btnOkClick();
    bool CheckInput();
    bool LoadConfig();
    bool SaveConfig(const TDBCntInfo &info);
    void SetServerBandShown(bool shown);
    bool OracleSelected() const;
    TDBCntInfo EditedInfo() const;

    bool shownOnce = false;
    // True at first because the constructor lays the form out with the band in place; FormShow
    // then hides it.
    bool serverBandShown = true;
    // Empty until LoadConfig has read a valid file.
    std::optional<TDBCntInfo> loaded;
};

// SetCntInfo's dialog: shown modally over owner, freed when it closes.
void ShowDBConfig(QWidget *owner);
