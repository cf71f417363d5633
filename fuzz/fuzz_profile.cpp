// The profile file's reader and writer. Invariants: reading never fails; a value written reads
// back exactly (only a line break is refused), also where the file's code page can't hold it (the
// file is then saved as UTF-8) or where the file saved in its code page would be read in another
// encoding; writing one key changes no other key's value; a value written again as it was read
// leaves the file byte for byte as it was.
#include "settings/ProfileDocument.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

void Fail(int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken\n", __FILE__, line);
    std::abort();
}

#define check(condition)    \
    do {                    \
        if (!(condition))   \
            Fail(__LINE__); \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input's first line (up to '\x01') is a value to store; the rest is the file.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\x01');
    const QString value = split < 0 ? QString() : QString::fromUtf8(input.first(split));
    const QByteArray file = split < 0 ? input : input.sliced(split + 1);

    const QString section = QStringLiteral("DBInfo");
    const ProfileDocument document(file);
    const auto dataBase = document.Value(section, QStringLiteral("DataBase"));
    const auto password = document.Value(QStringLiteral("dbinfo"), QStringLiteral("PASSWORD"));

    if (const auto userId = document.Value(section, QStringLiteral("UserID"))) {
        try {
            check(document.WithValue(section, QStringLiteral("UserID"), *userId) == file);
        } catch (const std::system_error&) {
            Fail(__LINE__);  // reading made the file unsavable
        }
    }
    if (!ProfileDocument::CanStore(value))
        return 0;
    QByteArray saved;
    try {
        saved = document.WithValue(QStringLiteral("DbInfo"), QStringLiteral("UserID"), value);
    } catch (const std::system_error&) {
        Fail(__LINE__);  // a value the file could not take
    }
    const ProfileDocument after(saved);
    check(after.Value(section, QStringLiteral("UserID")) == value);
    check(after.Value(section, QStringLiteral("DataBase")) == dataBase);
    check(after.Value(section, QStringLiteral("Password")) == password);
    // The file keeps its encoding, but for a CP932 file saved as UTF-8 with its mark, or one left
    // with ASCII alone, which reads as UTF-8.
    const auto was = document.FileEncoding();
    check(after.FileEncoding() == was
          || (was == ProfileText::Encoding::Cp932
              && after.FileEncoding() == ProfileText::Encoding::Utf8));
    return 0;
}
