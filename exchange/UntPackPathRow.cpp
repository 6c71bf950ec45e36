/*
 * Builds the controls of a path row and hands back plain pointers; the parent widget owns the
 * controls, while the layout has no owner until the caller adds it to another layout.
 */
#include "exchange/UntPackPathRow.h"
#include "platform/UntReadOnlyField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TPackPathRow NewPackPathRow(QWidget *parent, const QString &caption, QObject *filter)
{
    TPackPathRow row;
    row.Caption = new QLabel(caption, parent);
    row.Caption->setObjectName("lbl1");
    row.Path = new QLineEdit(QStringLiteral("C:\\"), parent);
    row.Path->setObjectName("edtZipPath");
    // The starting text is set before textChanged is connected, so the tooltip stays empty until
    // the path first changes.
    SetFieldReadOnly(row.Path);
    row.Path->installEventFilter(filter);
    // A long path shows its end (the pack's name); the whole of it is one
    // pointer away.
    QObject::connect(row.Path, &QLineEdit::textChanged, row.Path,
                     [edit = row.Path](const QString &path) { edit->setToolTip(path); });
    row.Browse = new QPushButton(QStringLiteral("..."), parent);
    row.Browse->setObjectName("btnBrows");
    row.Browse->setToolTip(QStringLiteral("选择文件路径"));
    row.Layout = new QHBoxLayout;
    row.Layout->addWidget(row.Caption);
    row.Layout->addWidget(row.Path, 1);
    row.Layout->addWidget(row.Browse);
    return row;
}
