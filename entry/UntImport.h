#pragma once

#include "core/Session.h"
#include "entry/XmlImport.h"
#include "units/UntSelUnit.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QToolButton;

// 数据导入: the user picks an archive of another system and one of its units;
// the unit's employees become rows of the report on screen. The window reads
// its controls and shows the outcome; reading and importing are logic
// (XmlImport.h).
class TFrmImport : public QDialog
{
    Q_OBJECT
public:
    // session: the login whose business year the archive is read for.
    explicit TFrmImport(const TSession &session, QWidget *owner = nullptr);
    ~TFrmImport() override;

    // Set by the opener.
    TImportContext FContext;
    // The archive unit chosen.
    QString FEnCode, FEnName;
    // Outcome of an import that closed the dialog with OK.
    TXmlImportResult FResult;

    QLineEdit *EdtFileName = nullptr;
    QToolButton *bbtFile = nullptr;
    QLineEdit *EdtSelUnt = nullptr;
    QToolButton *bbtSelUnit = nullptr;
    QPushButton *bbtImport = nullptr;
    QPushButton *bbtCancel = nullptr;

    // The open dialog; tests replace it. Returns the chosen file, empty when
    // cancelled.
    static std::function<QString(QWidget *parent)> ChooseFile;
    // The unit picker over the archive's units (databaseFile holds table
    // Enterprise); tests replace it. Nothing when cancelled.
    static std::function<std::optional<TUnitChoice>(const TSession &, const QString &databaseFile)>
        ChooseArchiveUnit;

    void bbtFileClick();
    void bbtSelUnitClick();
    void bbtImportClick();
    void bbtCancelClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TSession FSession;
    TImportArchive FArchive;
    bool FArchiveRead = false;
};

extern QPointer<TFrmImport> FrmImport;
