#pragma once

// Field types of a report column (ReportCol.FieldType, item 4 of a design
// tag, item 8 of a column tag). Hidden fields (ReportHiddenField) use 1, 2
// and 5 with the same meaning.
enum ReportFieldType : int {
    kFieldInteger = 1,
    kFieldText = 2,
    kFieldSingle = 3,
    kFieldDouble = 4,
    kFieldAutoNumber = 5, // a plain integer column of the data table, numbered by the program
    kFieldYesNo = 6,
    kFieldDate = 7, // stored as text in the column's date style
};
