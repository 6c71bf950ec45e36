#pragma once

#include "core/Session.h"
#include "templates/LoadStyle.h"

#include <QDialog>

class QComboBox;
class QPushButton;

// Copies the layout of a template of another year ("导入报表样式").
class TFrmLoadStyle : public QDialog
{
    Q_OBJECT
public:
    TFrmLoadStyle(const TSession &session, int reportId, int repType, TBudgetType budgetType,
                  QWidget *parent = nullptr);

    QComboBox *CmbYear = nullptr, *CmbReport = nullptr;
    QPushButton *BtnImport = nullptr, *BtnCancel = nullptr;

private:
    void YearChange();
    void ImportClick();

    TSession FSession;
    int FReportId, FRepType;
    TBudgetType FBudgetType;
    QList<StyleYear> FYears;
    QList<StyleSource> FReports;
    QString FFile;
};

// True when the copy was made.
bool ShowLoadStyle(const TSession &session, int reportId, int repType, TBudgetType budgetType,
                   QWidget *parent = nullptr);
