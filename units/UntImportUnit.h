#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;
class QTreeWidget;

// 导入单位: copies a unit of another year, with the ancestors the business
// year lacks, into the business year.
class TfrmImpUnit : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmImpUnit(QWidget *parent = nullptr);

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
bool ShowImpUnit(int year, QString &code);
