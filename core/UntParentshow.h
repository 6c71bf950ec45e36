#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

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
