#include "tests/support/TestDisplay.h"

#include <QStringList>

QString StartXvfb(QProcess &server)
{
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return {};
    QByteArray display;
    for (int i = 0; i < 100 && !display.contains('\n'); ++i) {
        server.waitForReadyRead(100);
        display += server.readAllStandardOutput();
    }
    if (display.trimmed().isEmpty()) {
        server.kill();
        server.waitForFinished();
        return {};
    }
    return QStringLiteral(":") + QString::fromLatin1(display.trimmed());
}

QProcessEnvironment XcbChildEnvironment(QProcessEnvironment env, const QString &display,
                                        const QString &childFlag)
{
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(childFlag, QStringLiteral("1"));
    // libxkbcommon-x11 strndup()s keymap names from X replies that are not
    // terminated, reading at most the given length; the sanitizer's wrapper
    // of strndup reads on to a terminator and reports the library, not us.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                                                   QStringLiteral("intercept_strndup=0"));
    return env;
}
