#pragma once

#include "core/Session.h"
#include "core/SystemOptions.h"
#include "core/UntParentshow.h"

class QLabel;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;
class QToolButton;

// 系统设置: the rows of Options, the unit code rule and the remarks.
class TfrmSet : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmSet(const TSession &session, QWidget *parent = nullptr);

    QToolButton *tBtnModify;
    QSpinBox *seCodeLevel;
    QList<QLabel *> LevelLabels;
    QList<QSpinBox *> LevelEdits; // seLevel1..seLevel12
    QPlainTextEdit *mmoRemark;
    QTableWidget *DBGridEh1;
    bool CodeEditable = false;

    void tBtnModifyClick();

private:
    void Reload();
    void RowChanged(int row);
    void ShowLevels(int count);
    QList<OptionRow> rows;
    TSession FSession; // the login the window works for
};
