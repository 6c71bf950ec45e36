/*
 * Lets the user name a target file by joining a folder from a tree with a typed name.
 * SelectFilePath drives it: SetPath splits the incoming path over the tree and the name box, the
 * dialog runs modally, btnOkClick accepts only a name that passes its checks, and ChosenPath joins
 * the two parts again. The file itself is neither created nor looked for here.
 */
#include "core/UntSelFileDir.h"

#include "platform/Messages.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

TFrmSelFile *FrmSelFile = nullptr;

namespace
{

// Characters a file name may not hold, in the order they are checked.
const QString kForbiddenNameChars = QStringLiteral("\\/:?*<>|\"");

// Cuts at the last separator of either kind: D:/out/a.xls gives D:/out here and a.xls from
// namePart. A path without a separator has no folder part.
QString folderPart(const QString &path)
{
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut);
}

QString namePart(const QString &path)
{
    // Without a separator cut is -1, so mid(0) returns the whole path as the name.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

TFrmSelFile::TFrmSelFile(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmSelFile"));
    setWindowTitle(QStringLiteral("选择文件路径"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    folders = new QFileSystemModel(this);
    folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Folders are chosen here, never renamed.
    folders->setReadOnly(true);
    folders->setRootPath(QString());

    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setModel(folders);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellTreeView1->setHeaderHidden(true);
    // The columns after the first hold file details; only the folder names stay in view.
    for (int c = 1; c < folders->columnCount(); ++c)
        ShellTreeView1->hideColumn(c);

    edtFName = new QLineEdit(this);
    edtFName->setObjectName(QStringLiteral("edtFName"));
    edtFName->setMaxLength(255);
    btnOk = new QPushButton(QStringLiteral("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancle = new QPushButton(QStringLiteral("取消"), this);
    btnCancle->setObjectName(QStringLiteral("btnCancle"));
    // With no auto-default button, Enter in the name box does not press 确定.
    btnOk->setAutoDefault(false);
    btnCancle->setAutoDefault(false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("选择文件路径： "), this));
    layout->addWidget(ShellTreeView1, 1);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("文件名： "), this));
    nameRow->addWidget(edtFName, 1);
    layout->addLayout(nameRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancle);
    layout->addLayout(buttons);
    resize(420, 460);

    connect(btnOk, &QPushButton::clicked, this, &TFrmSelFile::btnOkClick);
    connect(btnCancle, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmSelFile::SetPath(const QString &path)
{
    const QString folder = folderPart(QDir::fromNativeSeparators(path));
    edtFName->setText(namePart(path));
    QString absolute = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
    // An empty or nonexistent folder gives an invalid index: the tree then keeps its selection,
    // while the name box has been filled all the same.
    const QModelIndex at =
        absolute.isEmpty() || !QDir(absolute).exists() ? QModelIndex() : folders->index(absolute);
    if (at.isValid()) {
        ShellTreeView1->setCurrentIndex(at);
        ShellTreeView1->scrollTo(at);
    }
}

QString TFrmSelFile::SelectedFolder() const
{
    const QModelIndex current = ShellTreeView1->currentIndex();
    return current.isValid() ? folders->filePath(current) : QString();
}

QString TFrmSelFile::ChosenPath() const
{
    QString folder = SelectedFolder();
    // With no folder selected the file goes to the root folder.
    if (folder.isEmpty())
        folder = QDir::rootPath();
    // A drive root such as D:/ already ends in a slash, while D:/out needs one to become
    // D:/out/a.xls.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + edtFName->text().trimmed();
}

void TFrmSelFile::btnOkClick()
{
    const QString name = edtFName->text().trimmed();
    // The trimmed name goes back into the box, so the user sees the name that is checked and used.
    edtFName->setText(name);
    if (name.isEmpty()) {
        ShowInfo(QStringLiteral("文件名不能为空！"));
        return;
    }
    // Both path separators are in the list, so an accepted name carries no folder part of its own.
    // The first hit ends the check, and the dialog stays open for a correction.
    for (const QChar c : kForbiddenNameChars) {
        if (name.contains(c)) {
            ShowError(QStringLiteral("文件名非法！不能含【") + kForbiddenNameChars +
                      QStringLiteral("】字符"));
            return;
        }
    }
    accept();
}

bool SelectFilePath(QString &path)
{
    auto dialog = std::make_unique<TFrmSelFile>();
    FrmSelFile = dialog.get();
    dialog->SetPath(path);
    const bool ok = dialog->exec() == QDialog::Accepted;
    if (ok)
        path = dialog->ChosenPath();
    // Cleared before the dialog is destroyed at the end of the function, so the global pointer is
    // not left dangling.
    FrmSelFile = nullptr;
    return ok;
}
