#include "TempFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace {

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TempFile::TempFile(const QString& folder, const QString& stem, mode_t mode)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral("%1/.%2.%3.tmp")
                                 .arg(folder, stem)
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            path_ = encoded;
            fd_.reset(fd);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throwErrno("creating a temporary file in " + folder.toStdString());
}

TempFile::~TempFile()
{
    fd_.reset();
    if (!renamed_ && !path_.isEmpty())
        ::unlink(path_.constData());
}

void TempFile::write(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("writing " + path_.toStdString());
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd_.get()) != 0)
        throwErrno("flushing " + path_.toStdString());
}

void TempFile::closeChecked()
{
    // A failing close can be the first report of a failed write on some file systems.
    if (fd_.close() != 0)
        throwErrno("closing " + path_.toStdString());
}

void TempFile::renameTo(const QString& path)
{
    closeChecked();
    const QByteArray target = QFile::encodeName(path);
    if (::rename(path_.constData(), target.constData()) != 0)
        throwErrno("renaming " + path_.toStdString() + " to " + target.toStdString());
    renamed_ = true;
}

bool TempFile::linkTo(const QString& path)
{
    closeChecked();
    const QByteArray target = QFile::encodeName(path);
    // link() never replaces an existing name, unlike rename(); the destructor drops the temporary
    // name either way.
    if (::link(path_.constData(), target.constData()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throwErrno("linking " + path_.toStdString() + " to " + target.toStdString());
}
