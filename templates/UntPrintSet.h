#pragma once

#include "core/Database.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Paper, orientation and margins of a template ("页面设置").
class TFrmPrintSet : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmPrintSet(QWidget *parent = nullptr);

    QComboBox *CmbPaper = nullptr;
    QLineEdit *EditWidth = nullptr, *EditHeight = nullptr;
    QButtonGroup *RgOrient = nullptr;
    QSpinBox *EditTop = nullptr, *EditBottom = nullptr, *EditLeft = nullptr, *EditRight = nullptr;
    QPushButton *BtnOk = nullptr, *BtnCancel = nullptr;
    int FReportId = 0;
    TConnection FDb; // the yearly database of the template

    void CmbPaperChange();
    void BtnOkClick();
};

// True when closed with OK (the settings were written to db, the yearly
// database of the template).
bool ShowPrintSet(TConnection db, int reportId, QWidget *parent = nullptr);
