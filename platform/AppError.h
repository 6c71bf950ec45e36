#pragma once

#include <QString>
#include <exception>

// The one exception type of the program's logic. Windows catch it at the edge
// and show message() in an error box.
class AppError : public std::exception
{
public:
    explicit AppError(QString message) : text(std::move(message)), utf8(text.toUtf8()) {}
    const QString &message() const noexcept { return text; }
    const char *what() const noexcept override { return utf8.constData(); }

private:
    QString text;
    QByteArray utf8;
};
