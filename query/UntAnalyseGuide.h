#pragma once

#include "query/UntAnalyseM.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class TDatatbl;

// Identifiers and texts of one value row, indexed by grid column.
struct TColValue {
    std::array<QString, 6> Ids;
    std::array<QString, 6> Texts;
};

// State the wizard's steps share; one wizard is open at a time.
extern int AnalyseGuideItemIndex;
extern int AnalyseMode; // 0 nothing unsaved, 1 new definition, 2 saved one
extern bool ValueRowsEdited;
extern int IsTempAnalyse;
extern QList<TColValue> ColValues;
extern QList<int> ValueRowBases;

// 汇总分析向导: name, axes and year ranges; value rows; conditions.
class TFrmAnalyseGuide : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmAnalyseGuide(QWidget *parent = nullptr);
    ~TFrmAnalyseGuide() override;

    QStackedWidget *nbGuider = nullptr;
    // Step 1.
    QComboBox *cbAnalyseName = nullptr;
    QLineEdit *edtDescribe = nullptr;
    QComboBox *cbAxisX = nullptr;
    QComboBox *cbSeries = nullptr;
    QLabel *lblXFrom = nullptr;
    QLabel *lblXTo = nullptr;
    QSpinBox *seXStartYear = nullptr;
    QSpinBox *seXEndYear = nullptr;
    QLabel *lblFrom = nullptr;
    QLabel *lblTo = nullptr;
    QSpinBox *seStartYear = nullptr;
    QSpinBox *seEndYear = nullptr;
    // Step 2.
    TDatatbl *dtbSetY = nullptr;
    // Step 3.
    QGroupBox *gbTopn = nullptr;
    QComboBox *cbOrderValue = nullptr;
    QRadioButton *rbAscending = nullptr;
    QRadioButton *rbDescending = nullptr;
    QCheckBox *chbIs = nullptr;
    QSpinBox *seDataCount = nullptr;
    QGroupBox *gbConditions = nullptr;

    QPushButton *btnFinish = nullptr;
    QPushButton *btnPrior = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnClear = nullptr;
    QPushButton *btnNext = nullptr;

    QStringList UnitTypeNames;
    int FAnalyseId = 0;

    int Step() const; // 1, 2 or 3

public slots:
    void FormShow();
    void btnNextClick();
    void btnPriorClick();
    void btnCancelClick();
    void cbAxisXChange();
    void cbSeriesChange();
    void chbIsClick();
    void cbAnalyseNameChange();

public:
    void ShowStep();
    void ShowYearRanges();
    void InitYearSpin(QSpinBox *spin);
    void FillAxisList(QComboBox *target, QComboBox *other);
    bool CheckStepOne();
    void FillValueGrid();
    void AddValueRow(int year, const QString &label);
    void InitValueRowKeys(int count);
    bool CheckStepTwo();

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void AxisChanged(QComboBox *changed, QComboBox *other, QSpinBox *start, QSpinBox *end);
    QString YearText(const QSpinBox *spin) const;
    bool shown = false;
};

extern TFrmAnalyseGuide *FrmAnalyseGuide;

// Opens the wizard on the window's definition itemIndex; what to draw when it
// ends with 完成.
TAnalyseGuideResult RunAnalyseGuide(int itemIndex);
