#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Starts Xvfb in server on a display of its own choosing (1280x800, no TCP)
// and returns that display as ":N"; empty when it did not start, and then the
// server has been ended.
QString StartXvfb(QProcess &server);

// The environment for a test program run again as a child on display with
// the xcb platform, childFlag set to 1 so that it knows it is the child.
QProcessEnvironment XcbChildEnvironment(QProcessEnvironment env, const QString &display,
                                        const QString &childFlag);
