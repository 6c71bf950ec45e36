#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The unit picker. Callers create it, set the public fields, show it
// modally and, after OK (result 1), read the Sel… lists.
class TFrmSelUnit : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmSelUnit(QWidget *owner = nullptr);
    ~TFrmSelUnit() override;

    // "Leaf": in single mode only a unit without sub-units; "All" (any case):
    // any node but the root. Other values behave as "Leaf".
    QString SelectScope;
    // With the unit tree in single mode: limits the tree to RootCode's
    // ancestors and its subtree down to MaxLevel, in year SelYear.
    QString RootDeptCode;
    QString RootCode;
    int SingleSelect = 0; // 1 one node, 0 several units ticked
    int TreeKind = 0;     // 1 table Unit, 0 the import archive's Enterprise table
    int MaxLevel = 0;
    int SelYear = 0;       // the business year unless set
    int CheckUnitInfo = 0; // 1: the chosen unit must be fit for data entry
    // Database file holding the Enterprise table (tree kind 0).
    QString EnterpriseDb;

    QStringList SelIds;
    QStringList SelCodes;
    QStringList SelNames;
    QStringList SelTypeCodes;
    QStringList SelAtBJ;

    QTreeWidget *tvUnit = nullptr;
    QCheckBox *cbSelAllDept = nullptr;
    QPushButton *bbOk = nullptr;
    QPushButton *bbCancel = nullptr;

    // Tree images of the multiple mode.
    static constexpr int kUnticked = 2;
    static constexpr int kTicked = 4;
    static int ImageIndex(const QTreeWidgetItem *item);

    // Prefix of code down to level under the stored code rule; empty when
    // the rule cannot be read.
    static QString GetLevelCode(int level, const QString &code);

    void FormShow();
    void bbOkClick();
    void bbCancelClick();
    void tvUnitDblClick();
    void tvUnitKeyPress(int key);
    // A left click on item that made it the selected node.
    void tvUnitMouseDown(QTreeWidgetItem *item);
    void cbSelAllDeptClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeWidgetItem *Root() const;
    void SetImage(QTreeWidgetItem *item, int image);
    QList<QTreeWidgetItem *> NodesAfterRoot() const;
};

// The picker that the main window's data-entry and summary commands and the
// archive import keep, so that the windows they open read the choice after
// it has closed.
extern QPointer<TFrmSelUnit> FrmSelUnit;
