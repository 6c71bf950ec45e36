#pragma once

#include "core/UntParentshow.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

// The year window: shows the current business year, switches to another
// one and creates new years.
class TfrmYear : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmYear(QWidget *parent = nullptr);

    QToolButton *BtnCreateYear = nullptr;
    QToolButton *tbChangeYear = nullptr;
    QStackedWidget *PageControl1 = nullptr;
    QWidget *Default = nullptr;
    QWidget *NewYear = nullptr;
    QLineEdit *EdtCurYear = nullptr;
    QComboBox *cbChangeYear = nullptr;
    QSpinBox *edtYear = nullptr;
    QPushButton *BtnSaveYear = nullptr;
    QPushButton *btnYearCancel = nullptr;

public slots:
    void tbChangeYearClick();
    void BtnCreateYearClick();
    void btnYearCancelClick();
    void BtnSaveYearClick();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void FillYears();
};
