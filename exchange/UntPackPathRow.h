#pragma once

// The path row the pack windows share: a caption, the read-only path of the
// pack (a double click on it browses, through the owner's event filter) and
// the browse button "...".

#include <QString>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;

struct TPackPathRow {
    QLabel *Caption = nullptr;
    QLineEdit *Path = nullptr;
    QPushButton *Browse = nullptr;
    // Caption, path (stretching) and button, left to right; not yet placed.
    QHBoxLayout *Layout = nullptr;
};

// Makes the row's controls on parent, in the tab order caption, path,
// button, with the object names lbl1, edtZipPath and btnBrows the windows
// have always had; filter gets the path's events.
TPackPathRow NewPackPathRow(QWidget *parent, const QString &caption, QObject *filter);
