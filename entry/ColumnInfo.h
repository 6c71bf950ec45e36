#pragma once

#include <QString>
#include <QVector>

// What the data-entry window knows of one column of an entry-mode sheet, read
// from the column tag in row 0 when the sheet is first loaded. The window, its
// input checks, the sheet audit, saving and the imports all read the same
// descriptors, so they live apart from the window.
struct TColumnInfo {
    QString FName;       // data-table column name
    QString Formula;     // cell formula of a calculated column for the first data row
    QString DutyList;    // drop-down text of a column quoting table Duty
    QString StdDutyList; // drop-down text of a column quoting table StandardDuty
    int EditType = 0;
    int FieldType = 0; // 1 integer, 2 text, 3 single, 4 double, 5 auto number, 6 yes/no, 7 date
    QString ColNum;
    QString Caption;
    QString QuoteTable;
    QString QuoteField;
    QString Font;
    QString FontStyle;
    QString FontSize;
    QString Align;
    int SizeNum = 0;
    int DateStyle = 24;
    bool IsCheckOnce = false;
    bool IsFiexedCol = false;
    bool IsCanculate = false;
    bool IsQuate = false;
    bool IsTotal = false;
};

// Sheet column c has entry c - 1.
using TColumnInfos = QVector<TColumnInfo>;
