#include "core/UntParentshow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
TMainWindowLink *gMainWindowLink = nullptr;

const QColor kCream(0xFF, 0xFB, 0xF0);

// A faint tiled texture stands in for the form's background bitmap.
QBrush BackgroundBrush()
{
    QPixmap tile(8, 8);
    tile.fill(QColor(0xF4, 0xF6, 0xFA));
    QPainter painter(&tile);
    painter.setPen(QColor(0xE8, 0xEC, 0xF3));
    painter.drawPoint(0, 0);
    painter.drawPoint(4, 4);
    return QBrush(tile);
}
} // namespace

void SetMainWindowLink(TMainWindowLink *link)
{
    gMainWindowLink = link;
}

TMainWindowLink *MainWindowLink()
{
    return gMainWindowLink;
}

TFrmParentshow::TFrmParentshow(QWidget *parent) : QDialog(parent)
{
    resize(367, 242);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, BackgroundBrush());
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    CoolBar1 = new QFrame(this);
    CoolBar1->setObjectName("CoolBar1");
    CoolBar1->setAutoFillBackground(true);
    QPalette barPal = CoolBar1->palette();
    barPal.setColor(QPalette::Window, kCream);
    CoolBar1->setPalette(barPal);
    CoolBar1->setFrameShape(QFrame::StyledPanel);
    auto *barLayout = new QHBoxLayout(CoolBar1);
    barLayout->setContentsMargins(2, 1, 2, 1);

    ToolBar1 = new QToolBar(CoolBar1);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(18, 18));
    barLayout->addWidget(ToolBar1);
    barLayout->addStretch();

    tBtnClose = new QToolButton(ToolBar1);
    tBtnClose->setObjectName("tBtnClose");
    tBtnClose->setText(QStringLiteral("关闭"));
    tBtnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    tBtnClose->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tBtnClose->setMinimumSize(31, 35);
    tBtnClose->setAutoRaise(true);
    // A tool bar's buttons are clicked, not tabbed to: a window that opened
    // with its focus on 关闭 would close at the first press of Space.
    tBtnClose->setFocusPolicy(Qt::NoFocus);
    ToolBar1->addWidget(tBtnClose);
    ToolBar1->addSeparator()->setObjectName("ToolButton2");
    connect(tBtnClose, &QToolButton::clicked, this, &TFrmParentshow::tBtnCloseClick);

    outer->addWidget(CoolBar1);

    FClient = new QWidget(this);
    FClient->setObjectName("ClientArea");
    FClientLayout = new QVBoxLayout(FClient);
    FClientLayout->setContentsMargins(6, 6, 6, 6);
    outer->addWidget(FClient, 1);
}

TFrmParentshow::~TFrmParentshow() = default;

QToolButton *TFrmParentshow::AddToolButton(const QString &objectName, const QString &caption)
{
    auto *button = new QToolButton(ToolBar1);
    button->setObjectName(objectName);
    button->setText(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumSize(31, 35);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    ToolBar1->addWidget(button);
    return button;
}

QAction *TFrmParentshow::ToolItemAction(const QWidget *item)
{
    auto *bar = item ? qobject_cast<QToolBar *>(item->parentWidget()) : nullptr;
    if (!bar)
        return nullptr;
    for (QAction *action : bar->actions())
        if (bar->widgetForAction(action) == item)
            return action;
    return nullptr;
}

void TFrmParentshow::SetToolItemVisible(QWidget *item, bool visible)
{
    if (!item)
        return;
    QAction *action = ToolItemAction(item);
    if (!action) {
        item->setVisible(visible);
        return;
    }
    // A change of the action enables the widget as the action is, and a
    // hidden action is disabled until shown again (then it is enabled as
    // last set on it). So while the item is on the bar, the action first
    // takes what was last set on the widget itself; while it is off, the
    // widget's state is the action's and SetToolItemEnabled sets both.
    if (action->isVisible())
        action->setEnabled(!item->testAttribute(Qt::WA_ForceDisabled));
    action->setVisible(visible);
    // The bar lays its items out again when the event loop next runs; the
    // window shows the change at once, for whoever looks before that.
    if (QLayout *layout = item->parentWidget()->layout())
        layout->activate();
}

void TFrmParentshow::SetToolItemEnabled(QWidget *item, bool enabled)
{
    if (!item)
        return;
    item->setEnabled(enabled);
    if (QAction *action = ToolItemAction(item))
        action->setEnabled(enabled);
}

void TFrmParentshow::SetToolItemState(QWidget *item, bool visible, bool enabled)
{
    SetToolItemEnabled(item, enabled);
    SetToolItemVisible(item, visible);
}

void TFrmParentshow::tBtnCloseClick()
{
    close();
    if (auto *link = MainWindowLink()) {
        link->RestoreMainToolBar();
        link->SetFeatureStatus(QStringLiteral("当前功能:"));
        link->FeatureClosed();
    }
}

void TFrmParentshow::closeEvent(QCloseEvent *event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TFrmParentshow::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TFrmParentshow::keyPressEvent(QKeyEvent *event)
{
    // Embedded in the main window's container the form is no window of its
    // own: Escape there must not drop pending entries unasked.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !isWindow()) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFrmParentshow::FormClose()
{
    if (auto *link = MainWindowLink()) {
        link->FeatureClosed();
        link->RestoreMainToolBar();
    }
}
