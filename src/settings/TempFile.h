#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>

// A new file with a unique name in a folder, where a file's next contents are built beside it. It
// is removed again unless it has been renamed to its final name. Failures throw std::system_error.
class TempFile {
public:
    // Creates "<folder>/.<stem>.<random>.tmp" with mode, less the umask.
    TempFile(const QString& folder, const QString& stem, mode_t mode);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    // Writes all of data and flushes it to the disk.
    void write(const void* data, std::size_t size);
    // Closes the file and moves it to path, replacing whatever is there.
    void renameTo(const QString& path);
    // Closes the file and gives it the name path too; false, and path untouched, when path exists.
    bool linkTo(const QString& path);

private:
    void closeChecked();

    QByteArray path_;
    UniqueFd fd_;
    bool renamed_ = false;
};
