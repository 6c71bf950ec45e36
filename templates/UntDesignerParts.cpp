/*
 * Builds the buttons, closing rows and radio rows that the designer's dialogs share. Widgets are
 * parented to the dialog or box passed in, so Qt deletes them with it.
 */
#include "templates/UntDesignerParts.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>

QPushButton *DesignerButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

TDialogButtons AddDialogButtons(QWidget *dialog, QBoxLayout *outer, const QString &okName,
                                const QString &okCaption, const QString &cancelName, bool okIsDefault)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    TDialogButtons buttons;
    buttons.Ok = DesignerButton(dialog, okName, okCaption);
    if (okIsDefault)
        buttons.Ok->setDefault(true);
    buttons.Cancel = DesignerButton(dialog, cancelName, QStringLiteral("取消"));
    row->addWidget(buttons.Ok);
    row->addWidget(buttons.Cancel);
    outer->addLayout(row);
    return buttons;
}

QButtonGroup *FillRadioRow(QGroupBox *box, const QString &name, const QStringList &items, int preset)
{
    auto *row = new QHBoxLayout(box);
    auto *group = new QButtonGroup(box);
    group->setObjectName(name);
    for (int i = 0; i < items.size(); ++i) {
        auto *radio = new QRadioButton(items.at(i), box);
        radio->setObjectName(name + QString::number(i));
        // The id is the item's position, so callers read checkedId() as the chosen index: 0 for
        // the first item.
        group->addButton(radio, i);
        row->addWidget(radio);
    }
    // preset must be a valid position in items; button() returns null for an unknown id and is
    // dereferenced here.
    group->button(preset)->setChecked(true);
    return group;
}
