/*
 * Asks for a number of rows from 1 to 1000 in a small modal dialog. AskRowCount builds the dialog,
 * fills in the texts and the preset, and reads the box once exec has returned. The OK button and
 * the Enter key both lead to bbOKClick, which closes the dialog only when CheckRowCount finds
 * nothing to refuse. Since 0 can never be accepted, a returned 0 clearly means that the user
 * backed out.
 */
#include "entry/UntUpdateRow.h"

#include "platform/Messages.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
constexpr int kMaxRows = 1000;
}

TFrmUpdateRow::TFrmUpdateRow(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmUpdateRow"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setContextMenuPolicy(Qt::NoContextMenu);
    resize(272, 94);

    Label1 = new QLabel(QStringLiteral("增加的行数："), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    spetRows = new QSpinBox(this);
    spetRows->setObjectName(QStringLiteral("spetRows"));
    // Four digits at most; the range checks are CheckRowCount's, with its
    // messages, so the box itself takes any four-digit number.
    spetRows->setRange(0, 9999);
    spetRows->setValue(1);
    spetRows->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter sits on the box and on its inner line edit, so Enter and Escape are caught
    // whichever of the two receives the key.
    spetRows->installEventFilter(this);
    if (QLineEdit *edit = spetRows->findChild<QLineEdit *>())
        edit->installEventFilter(this);
    bbOK = new QPushButton(QStringLiteral("确定"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("取消"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));

    auto *top = new QHBoxLayout;
    top->addWidget(Label1);
    top->addWidget(spetRows, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bbOK);
    buttons->addWidget(bbCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    connect(bbOK, &QPushButton::clicked, this, &TFrmUpdateRow::bbOKClick);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmUpdateRow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    spetRows->setFocus();
    // With the preset selected, the first digit typed replaces it.
    spetRows->selectAll();
}

// Returning true ends the key here. An Enter passed on could reach the dialog's default button and
// run the check a second time.
bool TFrmUpdateRow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            bbOKClick();
            return true;
        case Qt::Key_Escape:
            reject();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Tests the text in order: empty, too large, too small. 1000 passes, 1001 and 0 are each refused
// with their own message.
bool TFrmUpdateRow::CheckRowCount()
{
    const QString text = spetRows->cleanText().trimmed();
    QString refusal;
    if (text.isEmpty())
        refusal = QStringLiteral("增加的行数不能为空！");
    else if (text.toInt() > kMaxRows)
        refusal = QStringLiteral("增加的行数不能大于") + QString::number(kMaxRows) + QStringLiteral("行！");
    else if (text.toInt() < 1)
        refusal = QStringLiteral("增加的行数不能小于1行！");
    if (refusal.isEmpty())
        return true;
    ShowInfo(refusal);
    spetRows->setFocus();
    return false;
}

void TFrmUpdateRow::bbOKClick()
{
    if (CheckRowCount())
        accept();
}

int AskRowCount(QWidget *parent, const QString &caption, const QString &label, int preset)
{
    TFrmUpdateRow dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.Label1->setText(label);
    // The box's own range applies to the preset: 12000 would become 9999, which OK then refuses.
    dialog.spetRows->setValue(preset);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    return dialog.spetRows->value();
}
