#pragma once

#include <sys/stat.h>

// Whether a and b are the status of one and the same file: its device and its inode.
inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
