#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>

// A new file with a unique name in a folder, where a file's next contents are built beside it. It
// is removed again unless it has been renamed to its final name. While it exists its maker holds
// an exclusive lock (flock) on it, so that a file of that name nobody holds is known to be left
// over from a save that was killed. Failures throw std::system_error.
class TempFile {
public:
    // Creates "<folder>/.<stem>.<random>.tmp" with mode, less the umask.
    TempFile(const QString& folder, const QString& stem, mode_t mode);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_.get(); }
    // Writes all of data and flushes it to the disk.
    void Write(const void* data, std::size_t size);
    // Closes the file and moves it to path, replacing whatever is there.
    void RenameTo(const QString& path);
    // Closes the file and gives it the name path too; false, and path untouched, when path exists.
    bool LinkTo(const QString& path);

    // Removes the temporary files of stem in folder that are the current user's and that no one
    // holds: those of saves that never finished. Does what it can and reports nothing, since a
    // leftover that stays does no harm.
    static void RemoveStale(const QString& folder, const QString& stem);

private:
    void CloseChecked();

    QByteArray path_;
    UniqueFd fd_;
    // A second descriptor of the same open file, which keeps the lock until the name is gone.
    UniqueFd lock_;
    bool renamed_ = false;
};
