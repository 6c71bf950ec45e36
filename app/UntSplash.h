#pragma once

#include <QWidget>

// The start-up picture: borderless, on top, centred on the desktop.
class TFrmSplash : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmSplash(QWidget *parent = nullptr);
    // Shows the picture and keeps the event loop running for ms.
    void ShowFor(int ms);

protected:
    void paintEvent(QPaintEvent *event) override;
};
