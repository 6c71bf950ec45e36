/*
 * Edits paper, orientation and margins of one template and writes them to its yearly database.
 * ShowPrintSet hands over the report id and the database, copies stored settings into the widgets
 * and runs the dialog; BtnOkClick turns the widgets back into a PageSetup and writes it.
 * CmbPaperChange keeps the displayed width and height in step with paper and orientation.
 */
#include "templates/UntPrintSet.h"

#include "platform/AppError.h"
#include "platform/Messages.h"
#include "templates/TemplateStore.h"
#include "templates/UntDesignerParts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{
// Stored paper codes in the order of CmbPaper's items, A3, A4 and A5; kPaperMm follows the same
// order, so the three lists change together.
const int kPaperCodes[] = {8, 9, 11};
// Upright width and height in millimetres; landscape swaps the two on display.
const int kPaperMm[][2] = {{297, 420}, {210, 297}, {148, 210}};
} // namespace

TFrmPrintSet::TFrmPrintSet(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmPrintSet"));
    setWindowTitle(QStringLiteral("页面设置"));
    setContextMenuPolicy(Qt::NoContextMenu);
    auto *outer = new QVBoxLayout(this);
    auto *pages = new QTabWidget(this);
    outer->addWidget(pages);
    auto *paper = new QWidget(pages);
    auto *paperForm = new QFormLayout(paper);
    CmbPaper = new QComboBox(paper);
    CmbPaper->setObjectName(QStringLiteral("CmbPaper"));
    CmbPaper->addItems({QStringLiteral("A3"), QStringLiteral("A4"), QStringLiteral("A5")});
    CmbPaper->setCurrentIndex(1);
    EditWidth = new QLineEdit(paper);
    EditWidth->setObjectName(QStringLiteral("EditWidth"));
    EditWidth->setEnabled(false);
    EditHeight = new QLineEdit(paper);
    EditHeight->setObjectName(QStringLiteral("EditHeight"));
    EditHeight->setEnabled(false);
    paperForm->addRow(QStringLiteral("纸张大小"), CmbPaper);
    paperForm->addRow(QStringLiteral("宽(mm)"), EditWidth);
    paperForm->addRow(QStringLiteral("高(mm)"), EditHeight);
    auto *orientBox = new QGroupBox(QStringLiteral("纸张方向"), paper);
    RgOrient = FillRadioRow(orientBox, QStringLiteral("RgOrient"),
                            {QStringLiteral("纵向"), QStringLiteral("横向")}, 1);
    paperForm->addRow(orientBox);
    pages->addTab(paper, QStringLiteral("纸张"));
    auto *margins = new QGroupBox(QStringLiteral("页边距(毫米)"), pages);
    auto *marginForm = new QFormLayout(margins);
    // box is a reference to the member pointer, so each call creates the spin box and stores it in
    // the dialog.
    auto spin = [&](QSpinBox *&box, const char *name, const char *caption) {
        box = new QSpinBox(margins);
        box->setObjectName(QLatin1String(name));
        box->setRange(0, 99999);
        marginForm->addRow(QString::fromUtf8(caption), box);
    };
    spin(EditTop, "EditTop", "上边距");
    spin(EditBottom, "EditBottom", "下边距");
    spin(EditLeft, "EditLeft", "左边距");
    spin(EditRight, "EditRight", "右边距");
    pages->addTab(margins, QStringLiteral("页边距"));
    const TDialogButtons buttons = AddDialogButtons(
        this, outer, QStringLiteral("BtnOk"), QStringLiteral("确定"), QStringLiteral("BtnCancel"), false);
    BtnOk = buttons.Ok;
    BtnCancel = buttons.Cancel;
    connect(BtnOk, &QPushButton::clicked, this, &TFrmPrintSet::BtnOkClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(CmbPaper, &QComboBox::currentIndexChanged, this, &TFrmPrintSet::CmbPaperChange);
    connect(RgOrient, &QButtonGroup::idClicked, this, &TFrmPrintSet::CmbPaperChange);
    // Nothing has signalled yet, so the size boxes are filled by hand: A4 and 横向 give 297 by 210.
    CmbPaperChange();
    // The keyboard starts on the paper, not on the page tabs.
    CmbPaper->setFocus();
}

void TFrmPrintSet::CmbPaperChange()
{
    // An index of -1, no paper selected, counts as A3, and BtnOkClick clamps alike. A5 in 纵向 reads
    // entry 2 as 148 by 210, in 横向 as 210 by 148.
    const int paper = std::clamp(CmbPaper->currentIndex(), 0, 2);
    const bool landscape = RgOrient->checkedId() == 1;
    EditWidth->setText(QString::number(kPaperMm[paper][landscape ? 1 : 0]));
    EditHeight->setText(QString::number(kPaperMm[paper][landscape ? 0 : 1]));
}

void TFrmPrintSet::BtnOkClick()
{
    PageSetup s;
    s.SheetSize = kPaperCodes[std::clamp(CmbPaper->currentIndex(), 0, 2)];
    s.PaperOrient = std::max(RgOrient->checkedId(), 0);
    s.BorderTop = EditTop->value();
    s.BorderLeft = EditLeft->value();
    s.BorderBottom = EditBottom->value();
    s.BorderRight = EditRight->value();
    try {
        // The write goes to the id and database which ShowPrintSet set before exec().
        WritePageSetup(FReportId, FDb, s);
    } catch (const AppError &e) {
        // A write that did not happen is told, not closed over as if it had.
        ShowError(e.message());
        return;
    }
    accept();
}

bool ShowPrintSet(TConnection db, int reportId, QWidget *parent)
{
    TFrmPrintSet dialog(parent);
    dialog.FReportId = reportId;
    dialog.FDb = db;
    try {
        // Without a stored setup the constructor's presets stay.
        if (const auto s = ReadPageSetup(reportId, db)) {
            // A code other than 8 and 11 is shown as A4, and would be stored as 9 by 确定.
            dialog.CmbPaper->setCurrentIndex(s->SheetSize == 8 ? 0 : s->SheetSize == 11 ? 2 : 1);
            if (QAbstractButton *b = dialog.RgOrient->button(s->PaperOrient))
                b->setChecked(true);
            dialog.EditTop->setValue(s->BorderTop);
            dialog.EditBottom->setValue(s->BorderBottom);
            dialog.EditLeft->setValue(s->BorderLeft);
            dialog.EditRight->setValue(s->BorderRight);
            // setChecked() sends no idClicked, so an orientation loaded with an unchanged paper
            // would leave the old width and height.
            dialog.CmbPaperChange();
        }
    } catch (const AppError &e) {
        ShowError(e.message());
    }
    return dialog.exec() == QDialog::Accepted;
}
