// The least any writer must do to replace a file at once and leave nothing
// behind when killed, with the durability the program's sheet files have:
// the bytes written to an unnamed file in the folder, which is then named
// and renamed over the old one. Nothing is forced to disk, on either side:
// a sheet file is a cache whose checksum is checked whenever it is opened,
// so one that a power cut damaged is drawn again, and a flush would buy
// nothing.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace bench
{

inline void ReplaceWithBytes(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".raw";
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const bool named =
        written && ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0;
    if (fd < 0 || ::close(fd) != 0 || !named || ::rename(temp.constData(), target.constData()) != 0)
        throw std::runtime_error("cannot write the raw file");
}

} // namespace bench
