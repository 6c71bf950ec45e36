#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

class QCheckBox;
class QToolButton;

// 系统初始化: empties the business year's units, templates and report data.
class TFrmInitial : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TFrmInitial(const TSession &session, QWidget *parent = nullptr);
    QToolButton *ToolButton1;
    QCheckBox *cbBase;
    QCheckBox *cbStyle;
    QCheckBox *cbData;
    void ToolButton1Click();

private:
    TSession FSession; // the login whose year is emptied
};
