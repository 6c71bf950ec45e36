#pragma once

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
    int FBudgetType = 1;

    void CmbPaperChange();
    void BtnOkClick();
};

// True when closed with OK (the settings were written).
bool ShowPrintSet(int reportId, int budgetType, QWidget *parent = nullptr);
