#pragma once

#include <QDialog>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

// Chooses where a file is written: a folder in the folder tree and a typed
// file name.
class TFrmSelFile : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmSelFile(QWidget *parent = nullptr);

    // Positions the tree on the folder part of path and puts the name part
    // into the name box.
    void SetPath(const QString &path);
    // Folder selected in the tree + the trimmed name; valid after OK.
    QString ChosenPath() const;
    QString SelectedFolder() const;

    QTreeView *ShellTreeView1;
    QLineEdit *edtFName;
    QPushButton *btnOk;
    QPushButton *btnCancle;

private:
    void btnOkClick();
    QFileSystemModel *folders;
};

// Shows the chooser on path; on OK path becomes folder + "/" + name and the
// result is true; otherwise path is left as it was.
bool SelectFilePath(QString &path);

// Null while no chooser is open; the open chooser otherwise.
extern TFrmSelFile *FrmSelFile;
