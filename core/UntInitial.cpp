/*
 * Clears chosen parts of the session's business year after an identity check and a confirmation.
 * The check boxes are tied together by their signals, so units or templates are never chosen
 * without report data, and the click handler words its question on that basis. The actual clearing
 * is done by InitialiseYear.
 */
#include "core/UntInitial.h"

#include "core/Initial.h"
#include "core/Maintenance.h"
#include "core/UntNotices.h"
#include "core/UntShowProgress.h"
#include "platform/AppError.h"
#include "platform/Messages.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

TFrmInitial::TFrmInitial(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName(QStringLiteral("FrmInitial"));
    setWindowTitle(QStringLiteral("系统初始化"));
    ToolButton1 = AddToolButton(QStringLiteral("ToolButton1"), QStringLiteral("初始化"));
    auto *box = new QGroupBox(QStringLiteral("选项"), ClientArea());
    auto *row = new QHBoxLayout(box);
    cbBase = new QCheckBox(QStringLiteral("基础数据"), box);
    cbStyle = new QCheckBox(QStringLiteral("报表格式"), box);
    cbData = new QCheckBox(QStringLiteral("报表数据"), box);
    cbBase->setObjectName(QStringLiteral("cbBase"));
    cbStyle->setObjectName(QStringLiteral("cbStyle"));
    cbData->setObjectName(QStringLiteral("cbData"));
    // Set before the signals are connected; this start state already satisfies the rule that ties
    // the boxes together.
    cbData->setChecked(true);
    for (QCheckBox *c : {cbBase, cbStyle, cbData})
        row->addWidget(c);
    ClientLayout()->addWidget(box);
    ClientLayout()->addStretch(1);
    // Report data always go with the units or templates they hang on.
    for (QCheckBox *c : {cbBase, cbStyle})
        connect(c, &QCheckBox::toggled, this, [this](bool on) {
            if (on)
                cbData->setChecked(true);
        });
    // The reverse direction: with cbBase and cbData on, switching cbData off also clears cbBase.
    // The handlers cannot chase each other, since setChecked() to the present state emits no
    // toggled signal and the other handler ignores off.
    connect(cbData, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) {
            cbBase->setChecked(false);
            cbStyle->setChecked(false);
        }
    });
    connect(ToolButton1, &QToolButton::clicked, this, &TFrmInitial::ToolButton1Click);
}

void TFrmInitial::ToolButton1Click()
{
    if (!ShowNotices(RequireIdentity(FSession.User, QStringLiteral("ADMIN"))))
        return;
    // Filled by position, so the order of the boxes must match the order of the fields in
    // InitialChoice.
    InitialChoice choice{cbBase->isChecked(), cbStyle->isChecked(), cbData->isChecked()};
    if (!choice.units && !choice.templates && !choice.data) {
        ShowInfo(QStringLiteral("请选择初始化选项！"));
        return;
    }
    // The case with both parts must come first, or a single-part branch would catch it and the
    // question would leave out something that is cleared.
    QString what;
    if (choice.units && choice.templates)
        what = QStringLiteral("年度的【基础数据】，【报表格式】和【报表数据】。");
    else if (choice.templates)
        what = QStringLiteral("年度的【报表格式】和【报表数据】。");
    else if (choice.units)
        what = QStringLiteral("年度的【基础数据】和【报表数据】。");
    else
        what = QStringLiteral("年度的【报表数据】。");
    if (!AskYesNo(QStringLiteral("即将清除") + QString::number(FSession.Year) + what + QLatin1Char('\r') +
                      QStringLiteral("执行操作之前最好备份数据库，否则数据无法恢复！"),
                  kInfoCaption))
        return;
    try {
        // The guard lives only inside the try block, so it is destroyed before either result
        // message opens.
        TProgressGuard progress(QStringLiteral("正在进行初始化，请稍候..."));
        InitialiseYear(FSession, choice);
    } catch (const AppError &error) {
        ShowError(QStringLiteral("初始化失败！请稍后再试。"), error.message());
        return;
    }
    ShowInfo(QStringLiteral("初始化成功！"));
}
