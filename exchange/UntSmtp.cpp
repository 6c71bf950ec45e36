/*
 * Builds the mail window, gathers sender, recipients, text and attachments, sends them and
 * maintains the address book. The constructor creates and wires the widgets, then FormShow() loads
 * the saved settings. Ticks in lvREmail and addresses typed into edtREmail meet in
 * lvREmailChange(), which rewrites the recipient field; FFilling silences it while code changes
 * rows. Sending runs from tBtnEmailClick() through CheckSendInput() and the member SendMails() to
 * the free function ::SendMails(). Changes to the book stay in the list until tBtnEmailClick()
 * writes the settings.
 */
#include "exchange/UntSmtp.h"

#include "core/Public.h"
#include "core/UntShowProgress.h"
#include "exchange/MailSend.h"
#include "exchange/UntAddEmail.h"
#include "exchange/UntPackChooser.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/UntReadOnlyField.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Widgets get a Qt parent when created, or through the layout that takes them in, so the
// destructor has nothing to delete by hand. The signals are connected once all widgets exist, and
// the first fill comes last.
TfrmSmtp::TfrmSmtp(const TSession &session, QWidget *parent) : TFrmParentshow(parent), FSession(session)
{
    setObjectName("frmSmtp");
    setWindowTitle(QStringLiteral("邮件传输"));
    resize(800, 600);
    setContextMenuPolicy(Qt::PreventContextMenu);

    tBtnEmail = AddToolButton("tBtnEmail", QStringLiteral("发送"));
    tBtnCancel = AddToolButton("tBtnCancel", QStringLiteral("重填"));

    GroupBox1 = new QGroupBox(QStringLiteral("发件人"), ClientArea());
    GroupBox1->setObjectName("GroupBox1");
    edtSmtp = new QLineEdit(GroupBox1);
    edtSmtp->setObjectName("edtSmtp");
    // The server is not typed: it comes from the saved settings or is derived from the sender's
    // address in edtSEmailChange().
    SetFieldReadOnly(edtSmtp);
    edtSmtp->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(236, 233, 216); }"));
    edtSEmail = new QLineEdit(GroupBox1);
    edtSEmail->setObjectName("edtSEmail");
    edtSPassword = new QLineEdit(GroupBox1);
    edtSPassword->setObjectName("edtSPassword");
    edtSPassword->setEchoMode(QLineEdit::Password);
    auto *sender = new QGridLayout(GroupBox1);
    sender->addWidget(new QLabel(QStringLiteral("SMTP服务器:"), GroupBox1), 0, 0);
    sender->addWidget(edtSmtp, 0, 1);
    sender->addWidget(new QLabel(QStringLiteral("邮箱地址:"), GroupBox1), 1, 0);
    sender->addWidget(edtSEmail, 1, 1);
    sender->addWidget(new QLabel(QStringLiteral("密码:"), GroupBox1), 2, 0);
    sender->addWidget(edtSPassword, 2, 1);

    auto *Panel4 = new QGroupBox(QStringLiteral("通讯录"), ClientArea());
    Panel4->setObjectName("Panel4");
    ToolBar2 = new QToolBar(Panel4);
    ToolBar2->setObjectName("ToolBar2");
    // Tool buttons take no focus, so a click on one leaves the keyboard focus where it was.
    auto addTool = [&](const char *name, const QString &hint, QStyle::StandardPixmap icon) {
        auto *button = new QToolButton(ToolBar2);
        button->setObjectName(name);
        button->setToolTip(hint);
        button->setText(hint);
        button->setIcon(style()->standardIcon(icon));
        button->setFocusPolicy(Qt::NoFocus);
        ToolBar2->addWidget(button);
        return button;
    };
    tBtnAdd = addTool("tBtnAdd", QStringLiteral("增加"), QStyle::SP_FileDialogNewFolder);
    tBtnModify = addTool("tBtnModify", QStringLiteral("修改"), QStyle::SP_FileDialogDetailedView);
    tBtnDelete = addTool("tBtnDelete", QStringLiteral("删除"), QStyle::SP_TrashIcon);
    lvREmail = new QTreeWidget(Panel4);
    lvREmail->setObjectName("lvREmail");
    lvREmail->setRootIsDecorated(false);
    lvREmail->setHeaderLabels({QStringLiteral("姓名"), QStringLiteral("邮箱地址")});
    lvREmail->setColumnWidth(0, 100);
    lvREmail->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvREmail->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Texts cannot be edited in place; they change through the add and modify dialog. What the
    // user can change directly in a row is its tick, and that arrives as itemChanged.
    lvREmail->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvREmail->setContextMenuPolicy(Qt::CustomContextMenu);
    pmSelect = new QMenu(this);
    pmSelect->setObjectName("pmSelect");
    mmSelectAll = pmSelect->addAction(QStringLiteral("全选"));
    mmSelectAll->setObjectName("mmSelectAll");
    mmSelectAll->setCheckable(true);
    mmCancelAll = pmSelect->addAction(QStringLiteral("全消"));
    mmCancelAll->setObjectName("mmCancelAll");
    mmCancelAll->setCheckable(true);
    lblAddrTotal = new QLabel(Panel4);
    lblAddrTotal->setObjectName("lblAddrTotal");
    auto *book = new QVBoxLayout(Panel4);
    book->addWidget(ToolBar2);
    book->addWidget(lvREmail, 1);
    book->addWidget(lblAddrTotal);

    auto *Panel5 = new QGroupBox(QStringLiteral("邮件内容"), ClientArea());
    Panel5->setObjectName("Panel5");
    edtSubject = new QLineEdit(Panel5);
    edtSubject->setObjectName("edtSubject");
    mmContent = new QPlainTextEdit(Panel5);
    mmContent->setObjectName("mmContent");
    mmContent->setLineWrapMode(QPlainTextEdit::NoWrap);
    edtREmail = new QLineEdit(Panel5);
    edtREmail->setObjectName("edtREmail");
    auto *content = new QGridLayout(Panel5);
    content->addWidget(new QLabel(QStringLiteral("收件人邮箱:"), Panel5), 0, 0);
    content->addWidget(edtREmail, 0, 1);
    content->addWidget(new QLabel(QStringLiteral("主题:"), Panel5), 1, 0);
    content->addWidget(edtSubject, 1, 1);
    content->addWidget(new QLabel(QStringLiteral("内容:"), Panel5), 2, 0, Qt::AlignTop);
    content->addWidget(mmContent, 2, 1);

    GroupBox3 = new QGroupBox(QStringLiteral("附件"), ClientArea());
    GroupBox3->setObjectName("GroupBox3");
    lbAddContent = new QListWidget(GroupBox3);
    lbAddContent->setObjectName("lbAddContent");
    lbAddContent->setSelectionMode(QAbstractItemView::ExtendedSelection);
    btnBrowse = new QPushButton(QStringLiteral("浏览"), GroupBox3);
    btnBrowse->setObjectName("btnBrowse");
    btnDelete = new QPushButton(QStringLiteral("删除"), GroupBox3);
    btnDelete->setObjectName("btnDelete");
    auto *files = new QGridLayout(GroupBox3);
    files->addWidget(lbAddContent, 0, 0, 3, 1);
    files->addWidget(btnBrowse, 0, 1);
    files->addWidget(btnDelete, 1, 1);

    auto *GroupBox2 = new QGroupBox(QStringLiteral("提示信息"), ClientArea());
    GroupBox2->setObjectName("GroupBox2");
    mmInfo = new QPlainTextEdit(GroupBox2);
    mmInfo->setObjectName("mmInfo");
    mmInfo->setReadOnly(true);
    mmInfo->setPlainText(
        QStringLiteral("1、输入发件人邮箱地址、密码；\n"
                       "2、输入收件人邮箱，或者从通讯录中选择；\n"
                       "3、输入主题、内容，选择附件，单击发送，开始发送邮件；\n"
                       "4、邮箱地址形如 name@example.com；可以输入或者从通讯录中选择多个收件人，"
                       "以英文逗号“,”分隔。"));
    (new QVBoxLayout(GroupBox2))->addWidget(mmInfo);

    StatusBar1 = new QStatusBar(ClientArea());
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(200);
    StatusBar1->addWidget(StatusPanel0, 1);
    auto *panel1 = new QLabel(StatusBar1);
    panel1->setMinimumWidth(50);
    StatusBar1->addWidget(panel1);

    auto *left = new QVBoxLayout;
    left->addWidget(GroupBox1);
    left->addWidget(Panel4, 1);
    auto *right = new QVBoxLayout;
    right->addWidget(Panel5, 2);
    right->addWidget(GroupBox3, 1);
    right->addWidget(GroupBox2);
    auto *body = new QHBoxLayout;
    body->addLayout(left, 2);
    body->addLayout(right, 3);
    ClientLayout()->addLayout(body, 1);
    ClientLayout()->addWidget(StatusBar1);

    OpenDialogFile = NewPackOpenDialog(this);

    connect(tBtnEmail, &QToolButton::clicked, this, &TfrmSmtp::tBtnEmailClick);
    // The refill button runs the same code as the first fill, so both leave the window in the same
    // state.
    connect(tBtnCancel, &QToolButton::clicked, this, &TfrmSmtp::FormShow);
    connect(tBtnAdd, &QToolButton::clicked, this, &TfrmSmtp::tBtnAddClick);
    connect(tBtnModify, &QToolButton::clicked, this, &TfrmSmtp::tBtnModifyClick);
    connect(tBtnDelete, &QToolButton::clicked, this, &TfrmSmtp::tBtnDeleteClick);
    connect(mmSelectAll, &QAction::triggered, this, &TfrmSmtp::mmSelectAllClick);
    connect(mmCancelAll, &QAction::triggered, this, &TfrmSmtp::mmCancelAllClick);
    connect(btnBrowse, &QPushButton::clicked, this, &TfrmSmtp::btnBrowseClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmSmtp::btnDeleteClick);
    connect(edtSEmail, &QLineEdit::textChanged, this, &TfrmSmtp::edtSEmailChange);
    // setFocus() is overloaded; the empty qOverload picks the form without a focus reason, which
    // fits a signal without arguments.
    connect(edtSEmail, &QLineEdit::returnPressed, edtSPassword, qOverload<>(&QWidget::setFocus));
    // itemChanged passes the item and column, but the slot takes neither: it reads the whole list
    // again, whichever row changed.
    connect(lvREmail, &QTreeWidget::itemChanged, this, &TfrmSmtp::lvREmailChange);
    // An item view reports the menu position in viewport coordinates, so the viewport does the
    // mapping; mapping from lvREmail itself would be off by the header's height.
    connect(lvREmail, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmSelect->popup(lvREmail->viewport()->mapToGlobal(at)); });

    // Must stay after the building above, since it clears and fills these widgets.
    FormShow();
}

TfrmSmtp::~TfrmSmtp() = default;

// Empties every input, the password included, then reloads sender, server and book from the
// settings. Rows are built anew from what ReadSmtpSettings() returns, so they start unticked and
// changes not yet written are dropped.
void TfrmSmtp::FormShow()
{
    FFilling = true;
    edtSmtp->setEnabled(false);
    edtSPassword->clear();
    edtSubject->clear();
    mmContent->clear();
    edtREmail->clear();
    lvREmail->clear();
    lbAddContent->clear();
    StatusPanel0->clear();
    const TSmtpSettings settings = ReadSmtpSettings();
    // If this changes the text, edtSEmailChange() runs at once and puts the server derived from
    // the address into edtSmtp. The saved server is set afterwards and so wins; in the opposite
    // order the derived one would replace it.
    edtSEmail->setText(settings.UserName);
    edtSmtp->setText(settings.Smtp);
    for (const TAddressEntry &entry : settings.Book)
        AddBookRow(entry.Name, entry.Address);
    FFilling = false;
    edtSEmail->setFocus();
    ShowAddrCount();
}

// Appends an unticked row. Setting texts and tick emits itemChanged several times for one row, so
// FFilling is raised meanwhile. The old value is put back rather than false, because FormShow()
// calls this in a loop with the flag already up and needs it to stay up.
void TfrmSmtp::AddBookRow(const QString &name, const QString &address)
{
    const bool filling = FFilling;
    FFilling = true;
    auto *item = new QTreeWidgetItem(lvREmail);
    item->setText(0, name);
    item->setText(1, address);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    FFilling = filling;
}

// Index i here is row i of the list; lvREmailChange() relies on that to pair entries with ticks.
QList<TAddressEntry> TfrmSmtp::BookEntries() const
{
    QList<TAddressEntry> book;
    for (int i = 0; i < lvREmail->topLevelItemCount(); ++i)
        book << TAddressEntry{lvREmail->topLevelItem(i)->text(0), lvREmail->topLevelItem(i)->text(1)};
    return book;
}

void TfrmSmtp::ShowAddrCount()
{
    lblAddrTotal->setText(QStringLiteral("通讯人数： ") + QString::number(lvREmail->topLevelItemCount()));
}

void TfrmSmtp::edtSEmailChange()
{
    edtSmtp->setText(SmtpServerFor(edtSEmail->text()));
}

// Builds one tick per row in the same order as BookEntries(), so that both lists have equal length
// and position i means the same person in each. With rows A, B, C and only B ticked, it passes
// false, true, false. The current field text goes in too, so MergeRecipients() sees what was typed
// by hand. Callers that raised FFilling call this themselves once they are done.
void TfrmSmtp::lvREmailChange()
{
    if (FFilling)
        return;
    QList<bool> ticked;
    for (int i = 0; i < lvREmail->topLevelItemCount(); ++i)
        ticked << (lvREmail->topLevelItem(i)->checkState(0) == Qt::Checked);
    edtREmail->setText(MergeRecipients(edtREmail->text(), BookEntries(), ticked));
}

void TfrmSmtp::tBtnAddClick()
{
    QString name;
    QString mail;
    if (!ShowAddEmail(this, name, mail))
        return;
    // The comparison is exact, letter case included, and covers the address alone: two rows may
    // share a name. On a match nothing is added.
    for (const TAddressEntry &entry : BookEntries())
        if (entry.Address == mail) {
            ShowInfo(QStringLiteral("收件人邮箱地址已经存在！"));
            return;
        }
    // The new row was added silently, so the recipient field and the count are brought up to date
    // here.
    AddBookRow(name, mail);
    lvREmailChange();
    ShowAddrCount();
}

void TfrmSmtp::tBtnModifyClick()
{
    const QList<QTreeWidgetItem *> selected = lvREmail->selectedItems();
    // Extended selection allows several rows, but the dialog edits one; none and two or more are
    // both turned away with the same message.
    if (selected.size() != 1) {
        ShowInfo(QStringLiteral("没有选中收件人邮箱地址！"));
        return;
    }
    QString name = selected.first()->text(0);
    QString mail = selected.first()->text(1);
    if (!ShowAddEmail(this, name, mail))
        return;
    // Two texts change, which would run the merge twice, the first time with the new name beside
    // the old address. Raising the flag leaves one merge with the finished row. The tick is
    // untouched.
    FFilling = true;
    selected.first()->setText(0, name);
    selected.first()->setText(1, mail);
    FFilling = false;
    lvREmailChange();
    ShowAddrCount();
}

void TfrmSmtp::tBtnDeleteClick()
{
    const QList<QTreeWidgetItem *> selected = lvREmail->selectedItems();
    if (selected.isEmpty()) {
        ShowInfo(QStringLiteral("没有选中收件人邮箱地址！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否删除选中的邮件地址！"), QStringLiteral("提示信息")))
        return;
    // The addresses leave the recipient field with their rows.
    QStringList gone;
    // Read before qDeleteAll() below, as the addresses live in the rows that it destroys.
    for (QTreeWidgetItem *item : selected)
        gone << item->text(1);
    QStringList kept;
    for (const QString &item : edtREmail->text().trimmed().split(u',', Qt::SkipEmptyParts))
        if (!gone.contains(item))
            kept << item;
    edtREmail->setText(kept.join(u','));
    // Destroying a QTreeWidgetItem also takes it out of its tree, so the later merge and count see
    // just the remaining rows.
    qDeleteAll(selected);
    lvREmailChange();
    ShowAddrCount();
}

void TfrmSmtp::mmSelectAllClick()
{
    // Without the flag every row that changes would trigger its own merge, 200 for 200 newly
    // ticked rows; this way there is one at the end.
    FFilling = true;
    for (int i = 0; i < lvREmail->topLevelItemCount(); ++i)
        lvREmail->topLevelItem(i)->setCheckState(0, Qt::Checked);
    FFilling = false;
    // Triggering a checkable action flips its mark, so a second 全选 would clear it. Setting both
    // marks explicitly keeps them opposite. setChecked() does not emit triggered, so neither slot
    // is called again.
    mmSelectAll->setChecked(true);
    mmCancelAll->setChecked(false);
    lvREmailChange();
}

void TfrmSmtp::mmCancelAllClick()
{
    FFilling = true;
    for (int i = 0; i < lvREmail->topLevelItemCount(); ++i)
        lvREmail->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    FFilling = false;
    mmSelectAll->setChecked(false);
    mmCancelAll->setChecked(true);
    lvREmailChange();
}

void TfrmSmtp::btnBrowseClick()
{
    // An empty result means there is no file to add, and the list stays as it is.
    const QString chosen = ChoosePackFile(OpenDialogFile, FSession.Year);
    if (!chosen.isEmpty())
        lbAddContent->addItem(chosen);
}

void TfrmSmtp::btnDeleteClick()
{
    // selectedItems() returns a list of its own, so it is not disturbed as each deleted item
    // leaves the widget.
    qDeleteAll(lbAddContent->selectedItems());
}

void TfrmSmtp::tBtnEmailClick()
{
    const std::optional<TSendProblem> problem =
        CheckSendInput(edtSEmail->text(), edtSPassword->text(), edtREmail->text(), edtSubject->text(),
                       mmContent->toPlainText(), lbAddContent->count());
    // The first input problem stops everything: nothing is sent or saved. The focus moves to the
    // field at fault, except for None, where the message alone is shown.
    if (problem) {
        ShowInfo(problem->Message);
        switch (problem->FocusOn) {
        case TSendProblem::Sender:
            edtSEmail->setFocus();
            break;
        case TSendProblem::Password:
            edtSPassword->setFocus();
            break;
        case TSendProblem::Subject:
            edtSubject->setFocus();
            break;
        case TSendProblem::None:
            break;
        }
        return;
    }
    // SendMails() reports nothing back, so the settings are written even if the user answered no
    // or a mail failed; this is also how book changes get stored. The password is not among the
    // values written. A failed write shows an error but does not affect mails already sent.
    SendMails();
    try {
        WriteSmtpSettings(TSmtpSettings{edtSmtp->text(), edtSEmail->text(), BookEntries()});
    } catch (const AppError &error) {
        ShowError(error.message());
    }
}

// Checks the recipients and asks before anything leaves, then copies the fields into a job.
// Address, server and password are trimmed, while the body goes as typed.
void TfrmSmtp::SendMails()
{
    TMailJob job;
    job.Recipients = SplitRecipients(edtREmail->text());
    if (job.Recipients.isEmpty()) {
        ShowInfo(QStringLiteral("未指定收件人！"));
        return;
    }
    if (!AskYesNo(QStringLiteral("是否现在发送邮件？"), QStringLiteral("提示信息")))
        return;
    job.Server = edtSmtp->text().trimmed();
    job.Port = gSmtpPort;
    job.Sender = edtSEmail->text().trimmed();
    job.Password = edtSPassword->text().trimmed();
    job.Subject = CleanSubject(edtSubject->text());
    job.Body = mmContent->toPlainText();
    for (int i = 0; i < lbAddContent->count(); ++i)
        job.Attachments << QDir::fromNativeSeparators(lbAddContent->item(i)->text());
    QList<TMailOutcome> outcomes;
    // Set after the question box, so the wait cursor covers the sending alone.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // The inner block ends the guard's life before the result box opens. The callback receives
        // the number of mails remaining, so 3 gives "正在发送3封邮件，请稍候...".
        TProgressGuard progress{QString()};
        // The leading :: is required: inside the class the plain name finds the member, which
        // takes no arguments.
        outcomes = ::SendMails(job, [&progress](int remaining) {
            progress.SetDisplay(QStringLiteral("正在发送") + QString::number(remaining) +
                                QStringLiteral("封邮件，请稍候..."));
        });
    }
    QApplication::restoreOverrideCursor();
    QStringList lines;
    bool plain = false;
    for (const TMailOutcome &outcome : outcomes) {
        lines << MailResultLine(job.Sender, outcome);
        // One mail sent without encryption is enough for the warning; a failed one does not count.
        // With one sent securely, one sent plainly and one failed, plain is true. If none went
        // plainly, the panel is cleared of any earlier warning.
        plain = plain || (outcome.Sent && !outcome.Secure);
    }
    StatusPanel0->setText(
        plain ? QStringLiteral("注意：邮件服务器不支持加密连接(TLS)，密码和邮件以明文发送。") : QString());
    ShowInfo(lines.join(u'\r'));
}
