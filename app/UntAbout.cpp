/*
 * Shows the about dialog: labels and a close button laid out below a painted title band. The
 * constructor sets the texts, showEvent replaces the build text with one taken from the running
 * program's file, and done gives the main window its tool bar back before the dialog closes.
 */
#include "app/UntAbout.h"

#include "app/MenuProfile.h"
#include "core/UntParentshow.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

TFrmAbout::TFrmAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName("FrmAbout");
    setWindowTitle(QStringLiteral("关于"));
    setFixedSize(562, 393);
    auto *layout = new QGridLayout(this);
    // The top margin of 150 keeps the first row clear of the band, which paintEvent fills down to
    // 140.
    layout->setContentsMargins(40, 150, 40, 24);
    auto *title = new QLabel(QStringLiteral("Pellmarsh 住房改革支出预算决算管理系统"), this);
    QFont font = title->font();
    font.setPointSize(13);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title, 0, 0, 1, 2);
    lblVersion = new QLabel(QStringLiteral("Build"), this);
    lblVersion->setObjectName("lblVersion");
    layout->addWidget(lblVersion, 1, 0, 1, 2);
    Label2 = new QLabel(QStringLiteral("电子邮件:"), this);
    lblEmail = new QLabel(QStringLiteral("请与本单位系统管理员联系"), this);
    lblEmail->setObjectName("lblEmail");
    layout->addWidget(Label2, 2, 0);
    layout->addWidget(lblEmail, 2, 1);
    Label3 = new QLabel(QStringLiteral("技术支持：请与上级主管部门联系"), this);
    Label3->setObjectName("Label3");
    layout->addWidget(Label3, 3, 0, 1, 2);
    layout->setRowStretch(4, 1);
    // The address follows its caption; the free width goes to the right.
    layout->setColumnStretch(1, 1);
    SpeedButton1 = new QPushButton(QStringLiteral("关闭"), this);
    SpeedButton1->setObjectName("SpeedButton1");
    layout->addWidget(SpeedButton1, 5, 1, Qt::AlignRight);
    connect(SpeedButton1, &QPushButton::clicked, this, &QDialog::accept);
}

void TFrmAbout::showEvent(QShowEvent *event)
{
    const QString build = BuildTextOfFile(QCoreApplication::applicationFilePath());
    // When the file gives no build text, the label keeps what it had, at first the plain "Build"
    // of the constructor.
    if (!build.isEmpty())
        lblVersion->setText(build);
    QDialog::showEvent(event);
}

void TFrmAbout::done(int result)
{
    // accept and reject both end in done, so the tool bar returns after 关闭, Escape and the close
    // box alike. The link is null when no main window is registered.
    if (auto *link = MainWindowLink())
        link->RestoreMainToolBar();
    QDialog::done(result);
}

void TFrmAbout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, 140);
    gradient.setColorAt(0, QColor(0x1F, 0x5A, 0xA6));
    gradient.setColorAt(1, QColor(0x7F, 0xB2, 0xE5));
    painter.fillRect(QRect(0, 0, width(), 140), gradient);
    painter.fillRect(QRect(0, 140, width(), height() - 140), QColor(0xF7, 0xF9, 0xFC));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, width(), 140), Qt::AlignCenter, QStringLiteral("Pellmarsh"));
}
