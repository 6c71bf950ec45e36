#pragma once

#include "core/Session.h"
#include "core/UntParentshow.h"

struct TOpenedYear;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

// The year window: shows the current business year, switches to another
// one and creates new years. A year opened here is the session's from then
// on: YearOpened hands the session on that year to whoever holds the login.
class TfrmYear : public TFrmParentshow
{
    Q_OBJECT
public:
    explicit TfrmYear(const TSession &session, QWidget *parent = nullptr);

    const TSession &Session() const { return FSession; }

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

signals:
    void YearOpened(const TSession &session);

public slots:
    void tbChangeYearClick();
    void BtnCreateYearClick();
    void btnYearCancelClick();
    void BtnSaveYearClick();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void FillYears();
    // BtnSaveYearClick's work; AppError when a statement fails.
    void SaveYear(const QString &text, int year);
    // Moves the session onto the year just opened and says so.
    void TakeYear(const TOpenedYear &opened);

    TSession FSession;
};
