#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

// 增加的行数: how many rows 插入行 and 追加行 add. The caller sets the caption
// and the label, shows it modally and reads spetRows on OK.
class TFrmUpdateRow : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmUpdateRow(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;
    QSpinBox *spetRows = nullptr;
    QPushButton *bbOK = nullptr;
    QPushButton *bbCancel = nullptr;

    // The number typed; refusals are shown and keep the dialog open.
    bool CheckRowCount();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bbOKClick();
};

// Shows the dialog; the row count on OK, 0 when cancelled.
int AskRowCount(QWidget *parent, const QString &caption, const QString &label, int preset = 1);
