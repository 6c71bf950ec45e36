// 邮件传输 against a real SMTP server: one message per recipient with the
// packs attached, a refused recipient reported on its own line, the address
// book kept in the ini file, and the checks before anything is sent.

#include "tests/exchange/SendServers.h"

#include "exchange/AddressBook.h"
#include "exchange/CurlSession.h"
#include "exchange/MailSend.h"
#include "exchange/UntAddEmail.h"
#include "exchange/UntSmtp.h"
#include "tests/exchange/PackWorld.h"
#include "tests/exchange/WindowDriver.h"
#include "tests/support/TestHome.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

namespace
{
// Surroundings of a sending test: a program home with a logged-in user, a mail server that leaves
// what it accepts as files in the inbox folder, and gSmtpPort overridden with its port. The kind
// selects the server: "smtp" by default, "smtps" for the encrypted case.
struct MailWorld {
    explicit MailWorld(const QString &kind = QStringLiteral("smtp"))
        : server(kind, inbox.path()), port(gSmtpPort, server.port)
    {
        home.createYear(2026);
        home.loginAs(QStringLiteral("user"));
    }
    QString ini() const { return FromGbk(ReadFileBytes(home.file(kIniFileName))); }

    // Each message that arrived, read by Python's own mail parser.
    QJsonArray arrived() const
    {
        // Files are taken in the order of their names, and the tests match them by position with
        // the recipients. X-Envelope-To is read apart from the To header, so both can be checked.
        // A message without an HTML part makes next() raise, which ends up in the error output.
        const QString script = QStringLiteral(R"PY(
import email, email.policy, glob, hashlib, json, sys
out = []
for path in sorted(glob.glob(sys.argv[1] + "/*.eml")):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    html = next(p for p in msg.walk() if p.get_content_type() == "text/html")
    out.append({"envelope_to": msg["X-Envelope-To"], "to": str(msg["To"]), "from": str(msg["From"]),
                "subject": str(msg["Subject"]), "body": html.get_content(),
                "attachments": [{"name": a.get_filename(),
                                 "sha1": hashlib.sha1(a.get_payload(decode=True)).hexdigest()}
                                for a in msg.iter_attachments()]})
print(json.dumps(out))
)PY");
        QString errors;
        const QString json = RunPython(script, {inbox.path()}, &errors);
        // Output that is not JSON turns into an empty array, which looks just like "nothing
        // arrived". This check keeps a failed script from passing as that.
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        return QJsonDocument::fromJson(json.toUtf8()).array();
    }

    // Built in this order because the server needs the inbox path and the override needs the
    // server's port; torn down the other way round.
    TestHome home;
    QTemporaryDir inbox;
    SendServer server;
    PortOverride port;
};

// Fills the address dialog that the click opens and presses 确定; a dialog
// that stays open (refused input) is then cancelled.
void AddressDialogLater(const QString &name, const QString &mail)
{
    // The timer fires in the dialog's own event loop, since the click that opens a modal dialog
    // does not return before it is closed. It must therefore be set before that click. The texts
    // are captured by value because the callback runs after this function has returned.
    QTimer::singleShot(0, [name, mail] {
        auto *dialog = qobject_cast<TfrmAddEmail *>(QApplication::activeModalWidget());
        // Without the expected dialog the test fails here instead of using a null pointer.
        if (!dialog) {
            ADD_FAILURE() << "no address dialog";
            return;
        }
        dialog->edtName->setText(name);
        dialog->edtMail->setText(mail);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        // A dialog still visible has refused the input. Unless it is cancelled, the click that
        // opened it never returns and the test hangs.
        if (dialog->isVisible())
            QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
}

// When this returns the dialog is closed, whether the entry was taken or refused, so callers can
// check the book and the last message at once.
void AddToBook(TfrmSmtp &window, const QString &name, const QString &mail)
{
    AddressDialogLater(name, mail);
    QTest::mouseClick(window.tBtnAdd, Qt::LeftButton);
}

// As with the address dialog, the answer is arranged first and the click comes second. Each call
// adds one file to the attachments.
void Attach(TfrmSmtp &window, const QString &path)
{
    AcceptFileDialogLater(window.OpenDialogFile, path);
    QTest::mouseClick(window.btnBrowse, Qt::LeftButton);
}

// Rows count from 0 in the order of the book. A row beyond the end gives null, so the number of
// entries has to be known first.
QTreeWidgetItem *BookRow(TfrmSmtp &window, int row)
{
    return window.lvREmail->topLevelItem(row);
}

// The window derives the server "smtp.mail.localhost" from this address. Names under "localhost"
// are reserved for the local machine, so no mail leaves it.
const QString kSender = QStringLiteral("packer@mail.localhost");
} // namespace

TEST(MailWindow, EachRecipientGetsItsOwnMessageAndARefusalIsReportedOnItsLine)
{
    MailWorld w;
    const QString budgetPack = WriteStylePack(w.home, 1, {QStringLiteral("gz")});
    const QString finalPack = WriteStylePack(w.home, 2, {QStringLiteral("jsgz")});

    TfrmSmtp window(w.home.session());
    window.edtSEmail->setText(kSender);
    // Nobody typed this: setting the sender's address alone fills in the server, "smtp." followed
    // by what comes after the "@".
    EXPECT_EQ(window.edtSmtp->text(), QStringLiteral("smtp.mail.localhost"));
    window.edtSPassword->setText(QStringLiteral("secret"));
    AddToBook(window, QStringLiteral("张三"), QStringLiteral("zhang@example.com"));
    // The address to be refused stands in the middle, so the test also shows that sending goes on
    // after a refusal.
    AddToBook(window, QStringLiteral("李四"), QStringLiteral("refuse.li@example.com"));
    AddToBook(window, QStringLiteral("王五"), QStringLiteral("wang.wu@example.cn"));
    // Same address as the first entry under another name: the address alone decides what a
    // duplicate is, and the count stays at 3.
    AddToBook(window, QStringLiteral("重复"), QStringLiteral("zhang@example.com"));
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("收件人邮箱地址已经存在！"));
    EXPECT_EQ(window.lblAddrTotal->text(), QStringLiteral("通讯人数： 3"));
    window.mmSelectAll->trigger();
    EXPECT_EQ(window.edtREmail->text(),
              QStringLiteral("zhang@example.com,refuse.li@example.com,wang.wu@example.cn"));

    // Long enough to need several encoded words.
    const QString subject = QStringLiteral("2026年住房改革支出预算表样和决算表样，请查收并及时导入系统");
    window.edtSubject->setText(subject);
    // The tag stands in the text twice, and both places must receive the address of the recipient
    // whose message it is.
    window.mmContent->setPlainText(QStringLiteral("<%mail%>您好：\n附件是表样，回执请发至<%mail%>。"));
    Attach(window, budgetPack);
    Attach(window, finalPack);
    ASSERT_EQ(window.lbAddContent->count(), 2);

    w.home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnEmail, Qt::LeftButton);
    // The report has one line per recipient, in the order of the recipient field, separated by a
    // bare carriage return.
    const QStringList lines = w.home.messages().lastText().split(u'\r');
    ASSERT_EQ(lines.size(), 3) << w.home.messages().lastText().toStdString();
    EXPECT_EQ(lines[0], kSender + QStringLiteral("-->zhang@example.com，发送成功！"));
    // Only the beginning, the end and the code 550 are fixed; the rest of the line is the server's
    // own wording.
    EXPECT_TRUE(lines[1].startsWith(kSender + QStringLiteral("-->refuse.li@example.com")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("，发送失败！")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("550"))) << "the server's reply says why";
    EXPECT_EQ(lines[2], kSender + QStringLiteral("-->wang.wu@example.cn，发送成功！"));
    EXPECT_TRUE(window.StatusPanel0->text().contains(QStringLiteral("明文")));

    const QJsonArray mails = w.arrived();
    // Three recipients but two messages: the refused one must not leave even an empty file in the
    // inbox.
    ASSERT_EQ(mails.size(), 2);
    const QStringList to{QStringLiteral("zhang@example.com"), QStringLiteral("wang.wu@example.cn")};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject mail = mails[i].toObject();
        EXPECT_EQ(mail["envelope_to"].toString(), to[i]) << "one recipient per message";
        EXPECT_EQ(mail["from"].toString(), kSender);
        EXPECT_EQ(mail["subject"].toString(), subject);
        EXPECT_EQ(mail["body"].toString(),
                  to[i] + QStringLiteral("您好：\n附件是表样，回执请发至") + to[i] + QStringLiteral("。"));
        const QJsonArray files = mail["attachments"].toArray();
        ASSERT_EQ(files.size(), 2);
        int at = 0;
        // Attachments keep the order in which they were added. The digest is taken after the
        // transfer encoding is undone, so it must equal that of the file on disk.
        for (const QString &pack : {budgetPack, finalPack}) {
            EXPECT_EQ(files[at].toObject()["name"].toString(), QFileInfo(pack).fileName());
            EXPECT_EQ(files[at].toObject()["sha1"].toString().toLatin1(), Sha1(ReadFileBytes(pack)));
            ++at;
        }
    }

    // The book and the sender are kept, the password never.
    const QString ini = w.ini();
    EXPECT_TRUE(ini.contains(QStringLiteral("SMTP=smtp.mail.localhost")));
    EXPECT_TRUE(ini.contains(QStringLiteral("USERNAME=") + kSender));
    EXPECT_TRUE(ini.contains(QStringLiteral("ReceiveTotal=3")));
    // Entries are numbered from 1 and stored as name and address with "|" between them, so RNAME2
    // is the second one, kept although its sending failed.
    EXPECT_TRUE(ini.contains(QStringLiteral("RNAME2=李四|refuse.li@example.com")));
    EXPECT_FALSE(ini.contains(QStringLiteral("secret")));
    // A second window on the same session has to find the book and the sender again without any
    // input. Its row 2, counted from 0, is the third entry.
    TfrmSmtp again(w.home.session());
    ASSERT_EQ(again.lvREmail->topLevelItemCount(), 3);
    EXPECT_EQ(BookRow(again, 2)->text(0), QStringLiteral("王五"));
    EXPECT_EQ(BookRow(again, 2)->text(1), QStringLiteral("wang.wu@example.cn"));
    EXPECT_EQ(again.edtSEmail->text(), kSender);
    EXPECT_TRUE(again.edtSPassword->text().isEmpty());
    EXPECT_EQ(again.lblAddrTotal->text(), QStringLiteral("通讯人数： 3"));
}

TEST(MailWindow, AWrongPasswordFailsEveryRecipientWithTheServersReply)
{
    MailWorld w;
    TfrmSmtp window(w.home.session());
    window.edtSEmail->setText(kSender);
    window.edtSPassword->setText(QStringLiteral("wrong"));
    // Typed straight into the field: recipients need not be in the address book.
    window.edtREmail->setText(QStringLiteral("a@example.com,b@example.com"));
    window.edtSubject->setText(QStringLiteral("s"));
    window.mmContent->setPlainText(QStringLiteral("x"));
    w.home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnEmail, Qt::LeftButton);
    const QStringList lines = w.home.messages().lastText().split(u'\r');
    ASSERT_EQ(lines.size(), 2);
    // The login concerns the whole sending, yet the failure is reported for each recipient, each
    // time with the server's code 535.
    for (const QString &line : lines) {
        EXPECT_TRUE(line.endsWith(QStringLiteral("，发送失败！"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("535"))) << line.toStdString();
    }
    EXPECT_TRUE(w.arrived().isEmpty());

    // Answering No to the last question sends nothing, yet keeps the sender.
    w.home.messages().queueYesNo(false);
    // From here on only this attempt is recorded, so the list compared below must hold the
    // question and nothing else, no report of a sending either.
    w.home.messages().clear();
    // With the right password the sending could succeed, so the empty inbox below is due to the
    // answer No alone.
    window.edtSPassword->setText(QStringLiteral("secret"));
    QTest::mouseClick(window.tBtnEmail, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("是否现在发送邮件？")});
    EXPECT_TRUE(w.arrived().isEmpty());
    EXPECT_TRUE(w.ini().contains(QStringLiteral("USERNAME=") + kSender));
}

TEST(MailWindow, StartTlsIsUsedWhenOfferedAndItsCertificateIsChecked)
{
    MailWorld w(QStringLiteral("smtps"));
    // The authority file is a global that other tests share, so it is put back at the end. The
    // checks in between are EXPECT ones, which carry on after a failure; an ASSERT would return
    // early and skip the restoring.
    const QString savedCa = gSendCaFile;
    gSendCaFile = QStringLiteral(PM_TEST_DATA_DIR "/send_tls.crt");
    TfrmSmtp window(w.home.session());
    window.edtSEmail->setText(kSender);
    window.edtSPassword->setText(QStringLiteral("secret"));
    window.edtREmail->setText(QStringLiteral("a@example.com"));
    window.edtSubject->setText(QStringLiteral("s"));
    window.mmContent->setPlainText(QStringLiteral("x"));
    w.home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnEmail, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().lastText(), kSender + QStringLiteral("-->a@example.com，发送成功！"));
    EXPECT_TRUE(window.StatusPanel0->text().isEmpty()) << "an encrypted sending needs no warning";
    EXPECT_EQ(w.arrived().size(), 1);

    // Against the system's authorities the test certificate is vouched for
    // by nobody: the sending stops, it does not fall back to plain text.
    gSendCaFile.clear();
    w.home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnEmail, Qt::LeftButton);
    EXPECT_TRUE(w.home.messages().lastText().endsWith(QStringLiteral("，发送失败！")));
    // Still the one message from before. A fallback to plain text would have delivered a second
    // one.
    EXPECT_EQ(w.arrived().size(), 1);
    gSendCaFile = savedCa;
}

TEST(MailWindow, TickingTheBookRewritesOnlyItsPartOfTheRecipientField)
{
    // No mail server is needed here, because this test never gets as far as sending.
    TestHome home;
    home.createYear(2026);
    TfrmSmtp window(home.session());
    AddToBook(window, QStringLiteral("甲"), QStringLiteral("a@example.com"));
    AddToBook(window, QStringLiteral("乙"), QStringLiteral("b@example.com"));
    // A refused entry keeps the dialog open and adds nothing.
    AddToBook(window, QStringLiteral("丙"), QStringLiteral("c d@example.com"));
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("Email地址不合法，请修改！"));
    // The address is fine this time, so the message must be about the missing name. Both refused
    // entries leave the count at 2.
    AddToBook(window, QString(), QStringLiteral("c@example.com"));
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("姓名为空，请修改！"));
    ASSERT_EQ(window.lvREmail->topLevelItemCount(), 2);

    window.edtREmail->setText(QStringLiteral("typed@example.com,b@example.com"));
    BookRow(window, 0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(window.edtREmail->text(), QStringLiteral("typed@example.com,a@example.com"))
        << "a typed address equal to an unticked entry goes";
    BookRow(window, 1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(window.edtREmail->text(), QStringLiteral("typed@example.com,a@example.com,b@example.com"));
    BookRow(window, 0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(window.edtREmail->text(), QStringLiteral("typed@example.com,b@example.com"));

    // Modifying needs one selected row and may make a duplicate.
    QTest::mouseClick(window.tBtnModify, Qt::LeftButton);
    EXPECT_EQ(home.messages().lastText(), QStringLiteral("没有选中收件人邮箱地址！"));
    BookRow(window, 0)->setSelected(true);
    // The new address already belongs to the other entry. Adding would refuse it, modifying does
    // not, and the deletion below relies on the two equal addresses.
    AddressDialogLater(QStringLiteral("甲二"), QStringLiteral("b@example.com"));
    QTest::mouseClick(window.tBtnModify, Qt::LeftButton);
    EXPECT_EQ(BookRow(window, 0)->text(0), QStringLiteral("甲二"));
    EXPECT_EQ(BookRow(window, 0)->text(1), QStringLiteral("b@example.com"));

    // Deleting asks; the ticked entry with the same address keeps it in the field.
    home.messages().queueYesNo(true);
    QTest::mouseClick(window.tBtnDelete, Qt::LeftButton);
    EXPECT_EQ(window.lvREmail->topLevelItemCount(), 1);
    EXPECT_EQ(window.lblAddrTotal->text(), QStringLiteral("通讯人数： 1"));
    EXPECT_EQ(window.edtREmail->text(), QStringLiteral("typed@example.com,b@example.com"));

    // Left without sending, the edited book is not kept.
    QTest::mouseClick(window.tBtnCancel, Qt::LeftButton);
    // The book is empty because it is loaded again from what was stored, and nothing was stored
    // here: that happens on the way to sending.
    EXPECT_EQ(window.lvREmail->topLevelItemCount(), 0);
    EXPECT_EQ(window.lbAddContent->count(), 0);
}

TEST(MailInput, ChecksBeforeSendingInTheirOrder)
{
    const QString ok = QStringLiteral("a@example.com");
    // Each row spoils one thing and leaves the rest good, so the message tells which check stopped
    // it. For recipients, a comma at the end, two commas in a row and a host without a dot are
    // three separate complaints. A subject of nothing but line breaks counts as empty.
    const struct {
        QString sender, password, recipients, subject, body;
        int attachments;
        QString message;
        TSendProblem::Focus focus;
    } cases[] = {
        {"  ", "p", ok, "s", "b", 0, "发件人邮箱不能为空！", TSendProblem::Sender},
        {"sender", "p", ok, "s", "b", 0, "发件人邮箱不合法，请重新输入！", TSendProblem::Sender},
        {ok, " ", ok, "s", "b", 0, "发件人邮箱密码不能为空！", TSendProblem::Password},
        {ok, "p", " ", "s", "b", 0, "收件人邮箱不能为空，请输入或者从通讯录中选择！", TSendProblem::None},
        {ok, "p", ok + ",", "s", "b", 0, "收件人邮箱格式非法，请修改！", TSendProblem::None},
        {ok, "p", ok + ",,b@example.com", "s", "b", 0, "存在空收件人邮箱，请修改！", TSendProblem::None},
        {ok, "p", ok + ",b@x", "s", "b", 0, "b@x,非法收件人邮箱，请修改！", TSendProblem::None},
        {ok, "p", ok, "\r\n", "b", 0, "邮件主题不能为空！", TSendProblem::Subject},
        {ok, "p", ok, "s", "  ", 0, "不能发送空邮件！", TSendProblem::None},
    };
    for (const auto &c : cases) {
        const auto problem =
            CheckSendInput(c.sender, c.password, c.recipients, c.subject, c.body, c.attachments);
        // An empty result means the input may be sent, so it has to be ruled out before the
        // problem is read.
        ASSERT_TRUE(problem) << c.message.toStdString();
        EXPECT_EQ(problem->Message, c.message);
        EXPECT_EQ(problem->FocusOn, c.focus) << c.message.toStdString();
    }
    // Blanks around the recipients are accepted, and one attachment makes up for the empty body
    // that the last row above was refused for.
    EXPECT_FALSE(CheckSendInput(ok, "p", " a@example.com, b@example.com ", "s", "", 1));

    // Blanks are tolerated around an address but not within it. There must be one "@" with text
    // before it, and a host with a dot that has text on both sides. A line break is refused
    // because SMTP commands end with one, and ";" does not separate addresses.
    const struct {
        const char *address;
        bool passes;
    } addresses[] = {
        {"name@host.cn", true},
        {" name@host.cn ", true},
        {"first.last@host.com.cn", true},
        {"@host.cn", false},
        {"name@.cn", false},
        {"name@host", false},
        {"name@host.", false},
        {"a@b@host.cn", false},
        {"na me@host.cn", false},
        {"name@host.cn\r\nRCPT", false},
        {"<name>@host.cn", false},
        {"name@host.cn;b@c.d", false},
    };
    for (const auto &a : addresses)
        EXPECT_EQ(CheckEmail(QString::fromUtf8(a.address)), a.passes) << a.address;
    // The blank in front does not matter. Without an "@" there is no host to derive a server from,
    // and the result is empty.
    EXPECT_EQ(SmtpServerFor(QStringLiteral(" me@163.com")), QStringLiteral("smtp.163.com"));
    EXPECT_EQ(SmtpServerFor(QStringLiteral("me163.com")), QString());
    // Header fields end at a line break. With it removed, the rest stays part of the subject and
    // cannot become a Bcc field of its own.
    EXPECT_EQ(CleanSubject(QStringLiteral("a\r\nBcc: x@y.z")), QStringLiteral("aBcc: x@y.z"));
    // The inserted text contains the tag itself, so a search starting over from the beginning
    // would find it again each time and never finish.
    EXPECT_EQ(ReplaceTag(QStringLiteral("<%mail%>-<%mail%>"), kMailTag, QStringLiteral("<%mail%>x")),
              QStringLiteral("<%mail%>x-<%mail%>x"))
        << "inserted text is not searched again";
}

TEST(MailMessage, HeaderWordsStayWithinTheirLengthAndDecodeBack)
{
    // Forty characters of three UTF-8 bytes each make 120 bytes, too many for one encoded word.
    // The emoji is two QChars in UTF-16, so cutting words by QChar could tear it apart.
    const QString subject = QString(40, QChar(0x8868)) + QStringLiteral("😀 end");
    const QByteArray header = EncodeHeaderText(subject);
    // A folded header continues on further lines; trimming removes the carriage return and the
    // leading blank of each. RFC 2047 limits an encoded word to 75 characters, its markers
    // included.
    for (const QByteArray &line : header.split('\n'))
        for (const QByteArray &word : line.trimmed().split(' '))
            EXPECT_LE(word.size(), 75) << word.constData();
    // Bytes of 0xff are not valid UTF-8, so the attachment arrives whole only if it travels as
    // binary data under a transfer encoding. Its name has a blank and Chinese characters, which
    // have to come back as well.
    const QByteArray message =
        BuildMailMessage(QStringLiteral("a@b.cn"), QStringLiteral("c@d.cn"), subject, QStringLiteral("正文😀"),
                         {{QStringLiteral("数据 包.RAR"), QByteArray(1000, '\xff')}});
    QTemporaryDir dir;
    WriteFileBytes(dir.filePath("m.eml"), message);
    // Python's parser acts as an independent reader and prints five values joined by "|": subject,
    // charset, body, attachment name and attachment length. Blanks between neighbouring encoded
    // words vanish on decoding, so the subject must come back without gaps.
    const QString decoded = RunPython(QStringLiteral(R"PY(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
a = next(m.iter_attachments())
body = next(p for p in m.walk() if p.get_content_type() == "text/html")
print(json_out := "|".join([str(m["Subject"]), body.get_content_charset(), body.get_content(),
                            a.get_filename(), str(len(a.get_payload(decode=True)))]))
)PY"),
                                      {dir.filePath("m.eml")});
    EXPECT_EQ(decoded, subject + QStringLiteral("|utf-8|正文😀|数据 包.RAR|1000"))
        << "text beyond GBK goes as UTF-8";
}
