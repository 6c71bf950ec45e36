/*
 * Asks what to do with a file that exists already, as a read-only text above a row of four
 * buttons. The constructor ties each button to done() with its own Overwrite code, so the dialog's
 * result is the answer.
 */
#include "platform/UntMessageDlg.h"
#include "platform/Messages.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmMessageDlg::TFrmMessageDlg(QWidget *parent) : QDialog(parent)
{
    // CustomizeWindowHint drops the default title bar buttons, and only the title is asked for
    // again, so there is no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    resize(380, 113);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    BtnYes = new QPushButton(QStringLiteral("覆盖"), this);
    BtnYesToAll = new QPushButton(QStringLiteral("全部覆盖"), this);
    BtnNo = new QPushButton(QStringLiteral("取消"), this);
    BtnNoToAll = new QPushButton(QStringLiteral("全部取消"), this);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {BtnYes, BtnYesToAll, BtnNo, BtnNoToAll}) {
        // With auto-default off and no default button set, Enter gives no answer.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    layout->addLayout(buttons);
    // done() ends the dialog without passing through reject(), which the class leaves empty.
    connect(BtnYes, &QPushButton::clicked, this, [this] { done(OverwriteYes); });
    connect(BtnYesToAll, &QPushButton::clicked, this, [this] { done(OverwriteYesToAll); });
    connect(BtnNo, &QPushButton::clicked, this, [this] { done(OverwriteNo); });
    connect(BtnNoToAll, &QPushButton::clicked, this, [this] { done(OverwriteNoToAll); });
}

void TFrmMessageDlg::setText(const QString &text)
{
    Memo1->setPlainText(text);
}
