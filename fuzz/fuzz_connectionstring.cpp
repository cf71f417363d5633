// The connection string and the attribute string made from it. Invariants: Parse() gives back the
// three values Build() was given; the attribute string holds the password, braced, at the place
// it reports, and reads back as the three values for a driver of the usual grammar; for every
// driver a value is either written or refused with EDatabaseError; Scrub() takes exactly the
// password's value out of an echo of the string, whatever the user ID holds.
#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/DatabaseError.h"
#include "odbc/wrapper/OdbcDiagnostics.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    // Three values separated by '\x01', as UTF-8.
    const QString text =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    QStringList parts = text.split(QChar(1));
    while (parts.size() < 3)
        parts << QString();
    const QString& ds = parts[0];
    const QString& uid = parts[1];
    const QString& pwd = parts[2];
    const QString built = ConnectionString::Build(ds, uid, pwd);
    const QList<QPair<QString, QString>> expected{
        {"Data Source", ds}, {"User ID", uid}, {"Password", pwd}};
    check(ConnectionString::Parse(built) == expected);

    using Kind = ConnectionString::DriverKind;
    for (const Kind kind :
         {Kind::Standard, Kind::PsqlOdbc, Kind::MariaDb, Kind::SplitsAtSemicolon}) {
        ConnectionString::OdbcAttributes odbc;
        try {
            odbc = ConnectionString::ToOdbcAttributes(built, [kind](const QString&) {
                return ConnectionString::Driver{QStringLiteral("driver"), kind};
            });
        } catch (const EDatabaseError& e) {
            // The message names the data source, which may hold the same text.
            QString message = e.Message();
            if (!ds.isEmpty())
                message.remove(ds);
            check(pwd.size() < 4 || !message.contains(pwd));
            continue;
        }
        check(odbc.password == pwd && odbc.dataSource == ds);
        check(odbc.text.sliced(odbc.passwordBegin, odbc.passwordLength)
              == ConnectionString::Braced(pwd));
        const OdbcDiagnostics::Secret secret{odbc.text, odbc.passwordBegin, odbc.passwordLength,
                                             odbc.password};
        QString masked = odbc.text;
        masked.replace(odbc.passwordBegin, odbc.passwordLength, QStringLiteral("****"));
        const QString before = QStringLiteral("[x]bad string \"");
        const QString after = QStringLiteral("\" rejected");
        check(OdbcDiagnostics::Scrub(before + odbc.text + after, secret)
              == before + masked + after);
    }
    return 0;
}
