#pragma once

#include <QStringList>
#include <QToolButton>

class QMenu;

// A drop-down of names to tick, chosen by mouse only. Its text is the ticked
// names joined by ";" (nothing when none is ticked), and so is its hint.
class TCheckComboWidget : public QToolButton
{
    Q_OBJECT
public:
    explicit TCheckComboWidget(QWidget *parent = nullptr);

    void setItems(const QStringList &names); // every item unticked
    void clearItems();
    QStringList checkedItems() const;
    void setItemChecked(const QString &name, bool checked);
    QMenu *list() const { return FMenu; }

signals:
    // The list closed; the choice may have changed.
    void closedUp();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateText();
    QMenu *FMenu = nullptr;
};
