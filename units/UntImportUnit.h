#pragma once

#include "core/Session.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QTreeWidget;

// 导入单位: copies a unit of another year, with the ancestors the session's
// year lacks, into the session's year.
class TfrmImpUnit : public QDialog
{
    Q_OBJECT
public:
    // codeRule: the code rule the registry works with.
    TfrmImpUnit(const TSession &session, const QString &codeRule, QWidget *parent = nullptr);

    TSession FSession; // the login the registry works for
    const QString FCodeRule;
    QString FImportedCode;
    QComboBox *cbYear;
    QTreeWidget *tvUnit;
    QPushButton *btnOk;
    QPushButton *btnCancle;

    void SelectYear(int year);
    void cbYearChange();
    void btnOkClick();
};

// Shows the dialog on year; true with code set when a unit was imported.
bool ShowImpUnit(const TSession &session, const QString &codeRule, int year, QString &code);
