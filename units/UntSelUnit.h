#pragma once

#include "core/Session.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One unit the picker was left with.
struct TUnitChoice {
    qint64 Id = 0; // Unit.ID; 0 for a unit of the import archive's Enterprise table
    QString Code;
    QString Name;
    QString TypeCode; // empty for a unit of the import archive
    QString AtBJ;     // "True"/"False" when one unit of table Unit was chosen, else empty
    bool operator==(const TUnitChoice &) const = default;
};
using TUnitChoices = QList<TUnitChoice>;

// How a window sets the picker up (the picker's fields of the same names).
struct TUnitPickerSetup {
    QString SelectScope = QStringLiteral("Leaf");
    int SingleSelect = 1;
    int TreeKind = 1;
    int CheckUnitInfo = 0;
    QString EnterpriseDb{};
    QString RootDeptCode{};
    QString RootCode{};
    int MaxLevel = 0;
    int SelYear = 0; // 0: the session's year
};

// Shows the picker modally as set up for the session's login; the units
// chosen, nothing when it was cancelled.
std::optional<TUnitChoices> RunUnitPicker(const TSession &session, const TUnitPickerSetup &setup,
                                          QWidget *owner = nullptr);

// The unit picker. RunUnitPicker sets it up and shows it; after OK (result
// 1) Chosen() holds the choice.
class TFrmSelUnit : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmSelUnit(const TSession &session, QWidget *owner = nullptr);
    ~TFrmSelUnit() override;

    TSession FSession; // the login the units are picked for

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
    int SelYear = 0;       // the session's year unless set
    int CheckUnitInfo = 0; // 1: the chosen unit must be fit for data entry
    // Database file holding the Enterprise table (tree kind 0).
    QString EnterpriseDb;

    // The units of the last OK, in tree order; a cancel keeps them.
    const TUnitChoices &Chosen() const { return FChosen; }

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
    QString GetLevelCode(int level, const QString &code) const;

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
    TUnitChoice ChoiceOf(const QTreeWidgetItem *item) const;

    TUnitChoices FChosen;
};
