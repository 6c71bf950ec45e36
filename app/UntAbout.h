/*
 * Declares the about dialog with its labels and button as public members and its show, close and
 * paint steps as overrides.
 */
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TFrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget *parent = nullptr);

    QLabel *lblVersion = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *lblEmail = nullptr;
    QLabel *Label3 = nullptr;
    QPushButton *SpeedButton1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    void paintEvent(QPaintEvent *event) override;
};
