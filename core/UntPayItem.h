#pragma once

#include "core/UntParentshow.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

// 支出项目: a developer's viewer of one table of the system database beside
// the same table of the template database.
class TfrmPayItem : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmPayItem(QWidget *parent = nullptr);
    QLineEdit *Edit1;
    QPushButton *Button1;
    QTableWidget *DBGrid1;
    QTableWidget *DBGrid2;
    void Button1Click();
};
