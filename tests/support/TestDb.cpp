#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <sql.h>
#include <sqlext.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <langinfo.h>
#include <stdexcept>
#include <string>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the code below takes SQLWCHAR for UTF-16");

namespace TestDb {

namespace {

const SQLWCHAR* wide(const QString& text)
{
    return reinterpret_cast<const SQLWCHAR*>(text.utf16());
}

QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList records;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text,
                                            SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        records << QStringLiteral("%1 %2").arg(
            QString::fromUtf16(reinterpret_cast<const char16_t*>(state)),
            QString::fromUtf16(reinterpret_cast<const char16_t*>(text)));
    }
    return records.isEmpty() ? QStringLiteral("no diagnostic record") : records.join(u"; ");
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const QString& what)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    throw std::runtime_error(
        QStringLiteral("%1: %2").arg(what, diagnostics(type, handle)).toStdString());
}

// One statement handle, freed on every path.
class Statement {
public:
    // narrow: the driver has no wide entry points (sqliteodbc), so text goes as UTF-8 through
    // the narrow ones; the driver manager's conversion can't hold characters beyond the BMP.
    Statement(SQLHDBC dbc, bool narrow) : narrow_(narrow)
    {
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_), SQL_HANDLE_DBC, dbc,
              QStringLiteral("SQLAllocHandle"));
    }
    ~Statement()
    {
        if (stmt_)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& execute(const QString& sql)
    {
        if (narrow_) {
            QByteArray utf8 = sql.toUtf8();
            check(SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(utf8.data()),
                                SQLINTEGER(utf8.size())),
                  SQL_HANDLE_STMT, stmt_, sql);
        } else {
            check(SQLExecDirectW(stmt_, const_cast<SQLWCHAR*>(wide(sql)), SQL_NTS), SQL_HANDLE_STMT,
                  stmt_, sql);
        }
        return *this;
    }

    QList<QStringList> fetchAll()
    {
        SQLSMALLINT columns = 0;
        check(SQLNumResultCols(stmt_, &columns), SQL_HANDLE_STMT, stmt_,
              QStringLiteral("SQLNumResultCols"));
        QList<QStringList> result;
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt_);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, stmt_, QStringLiteral("SQLFetch"));
            QStringList row;
            for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c)
                row << value(c);
            result << row;
        }
        return result;
    }

private:
    // The value as text in pieces of any length; NULL as a null QString. After the first piece
    // the buffer grows to what the driver says is left (sqliteodbc's cost grows with the square
    // of the number of pieces).
    QString value(SQLUSMALLINT column) { return narrow_ ? narrowValue(column) : wideValue(column); }

    QString narrowValue(SQLUSMALLINT column)
    {
        QByteArray bytes;
        std::vector<char> buffer(256);
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_CHAR, buffer.data(),
                                            SQLLEN(buffer.size()), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, stmt_, QStringLiteral("SQLGetData"));
            if (indicator == SQL_NULL_DATA)
                return QString();
            const qsizetype room = qsizetype(buffer.size()) - 1;
            const bool whole = indicator != SQL_NO_TOTAL && indicator <= room;
            bytes.append(buffer.data(), whole ? qsizetype(indicator) : room);
            if (rc == SQL_SUCCESS || whole)
                break;
            if (indicator != SQL_NO_TOTAL)
                buffer.resize(std::size_t(indicator - room + 1));
        }
        // A leading U+FEFF is text here, not a byte-order mark.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return QStringLiteral("") + decode(bytes);
    }

    QString wideValue(SQLUSMALLINT column)
    {
        QString text = QStringLiteral("");
        std::vector<char16_t> buffer(256);
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_WCHAR, buffer.data(),
                                            SQLLEN(buffer.size() * sizeof(char16_t)), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            check(rc, SQL_HANDLE_STMT, stmt_, QStringLiteral("SQLGetData"));
            if (indicator == SQL_NULL_DATA)
                return QString();
            const qsizetype room = qsizetype(buffer.size()) - 1;
            const bool whole = indicator != SQL_NO_TOTAL && indicator / 2 <= room;
            text.append(QStringView(buffer.data(), whole ? indicator / 2 : room));
            if (rc == SQL_SUCCESS || whole)
                break;
            if (indicator != SQL_NO_TOTAL)
                buffer.resize(std::size_t(indicator / 2 - room + 1));
        }
        return text;
    }

    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool narrow_ = false;
};

// A value with ';', braces, '=' or blanks at its ends goes in braces, a '}' inside written twice.
// Plain values stay plain: psqlODBC keeps the braces of a braced UID as part of the user name, and
// sqliteodbc and psqlODBC do not find a braced DSN.
QString attribute(const QString& value)
{
    static const QRegularExpression special(QStringLiteral("[;{}=]|^\\s|\\s$"));
    if (!value.contains(special))
        return value;
    QString escaped = value;
    escaped.replace(u'}', QStringLiteral("}}"));
    return u'{' + escaped + u'}';
}

// The statements of the EMP fixture, the file that scripts/test-servers and the demo load too.
QStringList empStatements()
{
    const QString path = QStringLiteral(CONNTEST_EMP_SQL);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("cannot read " + path.toStdString());
    QString text;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (!line.trimmed().startsWith(u"--"))
            text += line + u'\n';
    QStringList statements;
    for (const QString& s : text.split(QRegularExpression(QStringLiteral(";\\s*\\n"))))
        if (!s.trimmed().isEmpty())
            statements << s.trimmed();
    return statements;
}

}  // namespace

QString dsn(Kind kind)
{
    switch (kind) {
    case Kind::SQLite:
        return QStringLiteral("conntest_sqlite");
    case Kind::PostgreSQL:
        return QStringLiteral("conntest_pg");
    case Kind::MariaDB:
        return QStringLiteral("conntest_mariadb");
    }
    return {};
}

const char* name(Kind kind)
{
    switch (kind) {
    case Kind::SQLite:
        return "sqlite";
    case Kind::PostgreSQL:
        return "postgresql";
    case Kind::MariaDB:
        return "mariadb";
    }
    return "";
}

bool promised(Kind kind)
{
    const QString servers = qEnvironmentVariable("CONNTEST_SERVERS");
    if (!servers.split(u' ', Qt::SkipEmptyParts).contains(QLatin1String(name(kind))))
        return false;
    // Asked once per kind: a data source that does not answer (servers stopped, a stale env.sh)
    // would fail every test that follows in the same way.
    static bool answered[3] = {};
    bool& checked = answered[int(kind)];
    if (!checked) {
        try {
            Direct probe(kind);
        } catch (const std::exception& e) {
            const QString line =
                QStringLiteral("%1: the test data source does not answer, the suite stops: %2")
                    .arg(dsn(kind), QString::fromUtf8(e.what()).simplified());
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        checked = true;
    }
    return true;
}

QString adoConnectionString(Kind kind, const QString& user, const QString& password)
{
    return QStringLiteral("Data Source=%1;User ID=%2;Password=%3").arg(dsn(kind), user, password);
}

Direct::Direct(Kind kind, const QString& user, const QString& password, const QString& attributes)
    : kind_(kind)
{
    // The driver manager hands sqliteodbc our text in the character set of LC_CTYPE; the fixture
    // must arrive as UTF-8 in any locale, as the program's own text does.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    try {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
            throw std::runtime_error("SQLAllocHandle(SQL_HANDLE_ENV) failed");
        check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                            0),
              SQL_HANDLE_ENV, env, QStringLiteral("SQLSetEnvAttr"));
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env,
              QStringLiteral("SQLAllocHandle"));
        QString in = QStringLiteral("DSN=%1;UID=%2;PWD=%3")
                         .arg(dsn(kind), attribute(user), attribute(password));
        if (!attributes.isEmpty())
            in += u';' + attributes;
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        // The message names the data source and user, never the connection string with the password.
        check(SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(wide(in)), SQL_NTS, out,
                                SQLSMALLINT(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, QStringLiteral("connecting to %1 as %2").arg(dsn(kind), user));
    } catch (...) {
        if (dbc)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw;
    }
    env_ = env;
    dbc_ = dbc;
}

Direct::~Direct()
{
    SQLDisconnect(static_cast<SQLHDBC>(dbc_));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
}

void Direct::exec(const QString& sql)
{
    Statement(static_cast<SQLHDBC>(dbc_), kind_ == Kind::SQLite).execute(sql);
}

QList<QStringList> Direct::rows(const QString& sql)
{
    return Statement(static_cast<SQLHDBC>(dbc_), kind_ == Kind::SQLite).execute(sql).fetchAll();
}

QString Direct::scalar(const QString& sql)
{
    const QList<QStringList> all = rows(sql);
    return all.isEmpty() || all.first().isEmpty() ? QString() : all.first().first();
}

void resetEmp(Kind kind)
{
    Direct db(kind);
    // A test that left EMP locked makes this fail instead of hang.
    if (kind == Kind::PostgreSQL)
        db.exec(QStringLiteral("SET lock_timeout = '10s'"));
    else if (kind == Kind::MariaDB)
        db.exec(QStringLiteral("SET SESSION lock_wait_timeout = 10"));
    for (const QString& statement : empStatements())
        db.exec(statement);
}

}  // namespace TestDb
