#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QAction;
class QToolBar;
class QToolButton;
class QFrame;
class QWidget;
class QKeyEvent;
class QVBoxLayout;

// What a feature form needs of the main window. The main window lives in a
// later folder, so it registers itself here instead of being included.
class TMainWindowLink
{
public:
    virtual ~TMainWindowLink() = default;
    // Shows the main tool bar in the tool-bar menu style, hides it otherwise.
    virtual void RestoreMainToolBar() = 0;
    // Status panel 3 ("当前功能:" + caption).
    virtual void SetFeatureStatus(const QString &text) = 0;
    // A feature form was closed (or its 关闭 clicked): no feature is in front
    // any more as far as the main window's switch check goes.
    virtual void FeatureClosed() = 0;
};

void SetMainWindowLink(TMainWindowLink *link);
TMainWindowLink *MainWindowLink();

// Base of the feature forms that the main window embeds in its container or
// shows modally. Descendants put their controls into ClientArea() and add
// their tool buttons with AddToolButton (they come after the separator).
class TFrmParentshow : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmParentshow(QWidget *parent = nullptr);
    ~TFrmParentshow() override;

    QFrame *CoolBar1 = nullptr;
    QToolBar *ToolBar1 = nullptr;
    QToolButton *tBtnClose = nullptr;

    QToolButton *AddToolButton(const QString &objectName, const QString &caption);

    // A widget put on a tool bar (QToolBar::addWidget) is shown and hidden
    // only through the action that addWidget returned: the bar's next layout
    // undoes the widget's own hide() or show(), so a button hidden that way
    // is back on screen as soon as the window is, and every change of the
    // action gives the widget the action's enabled state again. The tool
    // items of every window, on ToolBar1 or on a bar of its own, are set
    // through these; an item on no tool bar is set directly.
    static QAction *ToolItemAction(const QWidget *item);
    static void SetToolItemVisible(QWidget *item, bool visible);
    static void SetToolItemEnabled(QWidget *item, bool enabled);
    static void SetToolItemState(QWidget *item, bool visible, bool enabled);
    QWidget *ClientArea() const { return FClient; }
    QVBoxLayout *ClientLayout() const { return FClientLayout; }

    // Read by the main window's switch check: non-zero while the form holds
    // unsaved edits; Packing() is true while a pack is being written.
    virtual int EditState() const { return 0; }
    virtual bool Packing() const { return false; }
    // The unit registry answers these for data entry started from it: the
    // selected node's values (tree kind 2 order) and whether it is a leaf.
    virtual QStringList SelectedUnitValues() const { return {}; }
    virtual bool SelectedUnitIsLeaf() const { return false; }

public slots:
    void tBtnCloseClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;
    // Escape closes a modal feature like any dialog; an embedded one stays,
    // its 关闭 button and the main window's commands being the ways out.
    void keyPressEvent(QKeyEvent *event) override;
    // Runs however the form is closed (close box, Escape, its own buttons).
    virtual void FormClose();

private:
    QWidget *FClient = nullptr;
    QVBoxLayout *FClientLayout = nullptr;
};
