#pragma once

#include "platform/sheet/TCell5.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QMenu;
class QTabBar;
class SheetGrid;

// The report spreadsheet on screen: shows the current sheet of a TCell5 and
// lets the user edit it. Every operation lives on the model (cell()); the
// widget adds the events the windows handle. In every event "approve" starts
// at 1 and a handler sets 0 to refuse. A handler may be detached by assigning
// nullptr and attached again later.
class SheetWidget : public QWidget, public TCell5::Host
{
    Q_OBJECT

public:
    // Shows a workbook of its own.
    explicit SheetWidget(QWidget *parent = nullptr);
    // Shows cell, which must outlive the widget.
    explicit SheetWidget(TCell5 *cell, QWidget *parent = nullptr);
    ~SheetWidget() override;

    TCell5 *cell() const { return model; }
    TCell5 *operator->() const { return model; }

    // Closing the editor with text: the handler may rewrite text; approve 0
    // refuses, and the editor opens again on the same cell with the text.
    std::function<void(QString &text, int &approve)> OnEditFinish;
    // A key pressed on the sheet (not inside the editor); setting key to 0
    // swallows it.
    std::function<void(int &key, Qt::KeyboardModifiers shift)> OnKeyDown;
    // The user moved the current cell or the selection; (col, row) is the new
    // current cell, the selection is GetSelectRange.
    std::function<void(int col, int row)> OnSelChanged;
    // Right button on a cell, before the popup menu shows.
    std::function<void(int col, int row)> OnMouseRClick;
    // A typed text beginning with "=": approve 1 stores it as a formula,
    // approve 0 keeps it as typed text.
    std::function<void(int col, int row, int &approve)> OnAllowInputFormula;
    // Renaming a sheet tab (double click).
    std::function<void(int sheet, int &approve)> OnAllowEditSheetLabel;
    // Sizing a column or row with the mouse; approve starts at 1 only while the
    // sheet is editable (workbook not read-only, sheet in editing mode).
    std::function<void(int col, int &approve)> OnAllowSizeCol;
    std::function<void(int row, int &approve)> OnAllowSizeRow;

    // The menu shown on a right click after OnMouseRClick; nullptr for none.
    void SetPopupMenu(QMenu *menu);
    QMenu *PopupMenu() const;

    // TCell5::Host: StartEdit opens the editor on the current cell with its
    // text; EndEdit closes it, committing as the user would.
    void StartEdit() override;
    void EndEdit() override;
    void ShowFindDialog(int mode) override;

    // Open editor or nullptr; the sheet area; the tab bar.
    QWidget *editor() const;
    QWidget *gridViewport() const;
    QTabBar *sheetTabs() const { return tabs; }
    // Rectangle of a visible cell (its merged range) in gridViewport()
    // coordinates; empty when it is scrolled out of view.
    QRect cellRect(int col, int row) const;
    // The find dialog once opened, for the windows that drive it.
    QWidget *findDialog() const;

    // Connects the model's platform hooks (clipboard, text measuring,
    // printing, Excel export) to Qt. Safe to call more than once; every
    // constructor calls it.
    static void InstallHooks();

private:
    void attach();
    void rebuildTabs();
    void renameTab(int index);

    friend class SheetGrid;
    std::unique_ptr<TCell5> owned;
    TCell5 *model = nullptr;
    SheetGrid *grid = nullptr;
    QTabBar *tabs = nullptr;
    QPointer<QMenu> popupMenu;
    QPointer<QWidget> finder;
    bool rebuildingTabs = false;
};
