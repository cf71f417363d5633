// Logging in with user IDs and passwords of every character class on the servers whose drivers
// read the attribute string each in its own way: each value arrives as typed, or is refused before
// connecting with the reason.
#include "DataTest.h"
#include "TestFiles.h"

#include "odbc/driver/ConnectionString.h"
#include "odbc/wrapper/OdbcConnection.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <sqlext.h>

using TestDb::Kind;

namespace {

const QString kProvider = QStringLiteral("OraOLEDB.Oracle.1");
// A MariaDB data source without a default database: an account made by the test may log in but
// is granted nothing.
const QString kMariaDbNoDatabase = QStringLiteral("ct_login_mariadb");
// PostgreSQL's data source, which also sets psqlODBC's UseDeclareFetch itself (to 0).
const QString kPgOwnFetch = QStringLiteral("ct_login_pg_own_fetch");

QString oddName(Kind kind)
{
    return kind == Kind::PostgreSQL ? QStringLiteral("ct=login}pg") : QStringLiteral("ct=login}my");
}

QString dataSource(Kind kind)
{
    return kind == Kind::MariaDB ? kMariaDbNoDatabase : TestDb::dsn(kind);
}

// The first column of the first row, as text, on the connection.
QString scalar(TADOConnection& connection, const QString& sql)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle()->Handle(), &stmt)))
        return QStringLiteral("<no statement>");
    QString result = QStringLiteral("<no row>");
    SQLWCHAR buffer[512] = {};
    SQLLEN length = 0;
    if (SQL_SUCCEEDED(SQLExecDirectW(
            stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16())), SQL_NTS))
        && SQL_SUCCEEDED(SQLFetch(stmt))
        && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length))
        && length >= 0)
        // Not fromUtf16(), which would take a leading U+FEFF for a byte-order mark.
        result = QString(reinterpret_cast<const QChar*>(buffer), qMin<qsizetype>(length / 2, 511));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
}

QString sqlLiteral(QString text, bool backslashEscapes)
{
    if (backslashEscapes)
        text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

// What psqlODBC would make of a plain PWD: '+' a blank, "%XX" a byte.
QString urlDecoded(const QString& value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('+', ' ');
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return utf8(QByteArray::fromPercentEncoding(bytes));
}

}  // namespace

class TestLogin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A copy of the data sources with one of MariaDB's without its database.
        const QString original = qEnvironmentVariable("ODBCINI");
        if (original.isEmpty())
            return;
        QByteArray ini = TestFiles::contents(original);
        const qsizetype at = ini.indexOf("[conntest_mariadb]");
        if (at >= 0) {
            qsizetype end = ini.indexOf("\n[", at);
            QByteArray section = ini.mid(at, end < 0 ? -1 : end + 1 - at);
            QByteArrayList lines = section.split('\n');
            lines.removeIf([](const QByteArray& line) {
                return line.trimmed().toUpper().startsWith("DATABASE");
            });
            section = lines.join('\n');
            section.replace("[conntest_mariadb]", '[' + kMariaDbNoDatabase.toLatin1() + ']');
            ini += "\n" + section + "\n";
        }
        // Data sources whose names the usual grammar would brace.
        for (const Kind kind : {Kind::PostgreSQL, Kind::MariaDB}) {
            const QByteArray header = '[' + TestDb::dsn(kind).toLatin1() + ']';
            const qsizetype from = ini.indexOf(header);
            if (from < 0)
                continue;
            const qsizetype end = ini.indexOf("\n[", from);
            QByteArray section = ini.mid(from, end < 0 ? -1 : end + 1 - from);
            section.replace(header, '[' + oddName(kind).toUtf8() + ']');
            ini += "\n" + section + "\n";
        }
        if (const qsizetype from = ini.indexOf("[conntest_pg]"); from >= 0) {
            const qsizetype end = ini.indexOf("\n[", from);
            QByteArray section = ini.mid(from, end < 0 ? -1 : end + 1 - from).trimmed();
            section.replace("[conntest_pg]", '[' + kPgOwnFetch.toLatin1() + ']');
            ini += "\n" + section + "\nUseDeclareFetch = 0\n";
        }
        QVERIFY(folder_.isValid());
        const QString copy = folder_.filePath(QStringLiteral("odbc.ini"));
        QVERIFY(TestFiles::writeBytes(copy, ini));
        qputenv("ODBCINI", QFile::encodeName(copy));
    }

    // A data source name with '=' and '}' reaches the data source of that name: psqlODBC, which
    // would take braces around it for part of the name (and connect to its default server), gets
    // it plain.
    void oddDataSourceName_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("postgresql") << Kind::PostgreSQL;
        QTest::newRow("mariadb") << Kind::MariaDB;
    }
    void oddDataSourceName()
    {
        QFETCH(Kind, kind);
        TESTDB_REQUIRE(kind);
        TADOConnection connection;
        connection.SetLoginPrompt(false);
        connection.SetProvider(kProvider);
        connection.SetConnectionString(ConnectionString::Build(
            oddName(kind), QStringLiteral("SCOTT"), QStringLiteral("MAPLE")));
        connection.Open();
        QVERIFY(connection.Connected());
    }

    // psqlODBC is told to fetch in blocks, unless the data source says how itself.
    void dataSourceKeepsItsOwnFetchSetting()
    {
        TESTDB_REQUIRE(Kind::PostgreSQL);
        for (const QString& dataSource : {TestDb::dsn(Kind::PostgreSQL), kPgOwnFetch}) {
            TADOConnection connection;
            connection.SetLoginPrompt(false);
            connection.SetProvider(kProvider);
            connection.SetConnectionString(ConnectionString::Build(
                dataSource, QStringLiteral("SCOTT"), QStringLiteral("MAPLE")));
            connection.Open();
            QVERIFY(connection.Facts());
            QCOMPARE(connection.Facts()->FetchSettings,
                     dataSource == kPgOwnFetch ? QString() : QStringLiteral("UseDeclareFetch=1"));
        }
    }

    void logsInAsTyped_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Empty: logs in as typed; otherwise a part of the message that refuses it beforehand.
        QTest::addColumn<QString>("refused");
        const QString trims = QStringLiteral("両端の空白を取り除く");
        const QString noBraces = QStringLiteral("ユーザIDを括弧で囲めず");
        const struct {
            const char* name;
            QString user;
            QString password;
            QString refusedPg;
            QString refusedMariaDb;
        } rows[] = {
            {"plus", "ct_plus", "a+b", {}, {}},
            {"percent", "ct_percent", "100%", {}, {}},
            {"percent escape", "ct_escape", "%41%2B", {}, {}},
            {"equals", "ct_equals", "=a=b=", {}, {}},
            {"semicolon", "ct_semicolon", "a;DATABASE=x", {}, {}},
            {"braces", "ct_braces", "}{x}}{", {}, {}},
            {"quotes", "ct_quotes", "it's \"so\"", {}, {}},
            {"inner blanks", "ct_blanks", "a  b\tc", {}, {}},
            {"blanks at the ends", "ct_ends", " ab ", {}, trims},
            {"non-ASCII", "ct_japanese", "パスワード鍵🔑", {}, {}},
            {"leading U+FEFF", "ct_feff", QStringLiteral("\uFEFFpw"), {}, {}},
            {"every class", "ct_all", QStringLiteral("\uFEFF+%=;{}'\" é"), {}, {}},
            {"user ID with plus and percent", "ct+u%41", "p", {}, {}},
            {"user ID with equals", "ct=u", "p", {}, {}},
            {"user ID with a closing brace", "ct}u", "p", {}, {}},
            {"user ID of one brace group", "{ct_u}", "p", {}, {}},
            {"user ID opening a brace", "{ct_u", "p", noBraces, {}},
            {"user ID with semicolon", "ct;u", "p", noBraces, {}},
            {"user ID with quotes and a blank", "ct 'u\"", "p", {}, {}},
            {"user ID non-ASCII", "ユーザ", "p", {}, {}},
            {"user ID with leading U+FEFF", QStringLiteral("\uFEFFct"), "p", {}, {}},
        };
        for (const Kind kind : {Kind::PostgreSQL, Kind::MariaDB}) {
            for (const auto& row : rows) {
                QTest::addRow("%s: %s", TestDb::name(kind), row.name)
                    << kind << row.user << row.password
                    << (kind == Kind::PostgreSQL ? row.refusedPg : row.refusedMariaDb);
            }
        }
    }
    void logsInAsTyped()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, refused);
        TESTDB_REQUIRE(kind);
        TestDb::Direct admin(kind);
        const bool pg = kind == Kind::PostgreSQL;
        QString quotedUser = user;
        quotedUser.replace(u'"', QStringLiteral("\"\""));
        const QString account =
            pg ? u'"' + quotedUser + u'"' : sqlLiteral(user, true) + QStringLiteral("@'%'");
        const QString drop = pg ? QStringLiteral("DROP ROLE IF EXISTS %1").arg(account)
                                : QStringLiteral("DROP USER IF EXISTS %1").arg(account);
        admin.exec(drop);
        admin.exec(pg ? QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2")
                            .arg(account, sqlLiteral(password, false))
                      : QStringLiteral("CREATE USER %1 IDENTIFIED BY %2")
                            .arg(account, sqlLiteral(password, true)));
        struct Dropped {
            TestDb::Direct& admin;
            QString sql;
            ~Dropped()
            {
                try {
                    admin.exec(sql);
                } catch (...) {
                }
            }
        } dropped{admin, drop};

        const auto login = [&](TADOConnection& connection, const QString& candidate) {
            connection.SetLoginPrompt(false);
            connection.SetProvider(kProvider);
            connection.SetConnectionString(
                ConnectionString::Build(dataSource(kind), user, candidate));
            connection.Open();
        };
        if (!refused.isEmpty()) {
            TADOConnection connection;
            QString message;
            EXPECT_DATABASE_ERROR(login(connection, password), message);
            QVERIFY2(message.contains(refused), qPrintable(message));
            QVERIFY2(message.contains(dataSource(kind)), qPrintable(message));
            return;
        }
        TADOConnection connection;
        login(connection, password);
        QCOMPARE(scalar(connection, pg ? QStringLiteral("SELECT current_user")
                                       : QStringLiteral("SELECT SUBSTRING_INDEX(CURRENT_USER(), "
                                                        "'@', 1)")),
                 user);
        connection.Close();
        // The server checks the password as it is: what a driver decoding it would send fails
        // (or is refused, where decoding made a blank at an end).
        const QString decoded = urlDecoded(password);
        if (decoded != password) {
            TADOConnection other;
            QString message;
            EXPECT_DATABASE_ERROR(login(other, decoded), message);
            QVERIFY2(message.contains(u"password") || message.contains(u"Access denied")
                         || message.contains(u"空白"),
                     qPrintable(message));
        }
    }

private:
    QTemporaryDir folder_;
};

QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
