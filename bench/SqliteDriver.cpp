/*
 * Probes a fixed list of library folders in order and returns the first path where
 * libsqlite3odbc.so exists, so a caller that gets control back has a file to load.
 */
#include "SqliteDriver.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

QString SqliteDriverPath()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                            "/usr/lib/odbc", "/usr/local/lib", "/usr/lib64"}) {
        const QString path =
            QDir(QString::fromLatin1(dir)).filePath(QStringLiteral("libsqlite3odbc.so"));
        if (QFile::exists(path))
            return path;
    }
    std::fprintf(stderr, "libsqlite3odbc.so not found (Debian package libsqliteodbc)\n");
    std::exit(1);
}
