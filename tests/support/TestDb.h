#pragma once

// The test databases that scripts/test sets up, and a second connection to check them with.
//
// scripts/test-servers start DIR starts PostgreSQL 15 and MariaDB on 127.0.0.1 (free ports, data
// under DIR), writes DIR/odbc/odbcinst.ini and DIR/odbc/odbc.ini, and writes DIR/env.sh exporting
//   ODBCSYSINI=DIR/odbc  ODBCINI=DIR/odbc/odbc.ini  CONNTEST_SERVERS="sqlite postgresql mariadb"
// (the kinds it set up; a server that does not come up makes start fail instead), and
// CONNTEST_PG_TLS_PORT, the port of a second PostgreSQL that takes encrypted connections only
// (hostssl, a self-signed certificate), with SCOTT / MAPLE owning a database conntest with EMP.
// The MariaDB server takes TLS as well as plain connections (a self-signed certificate for
// 127.0.0.1, DIR/mariadb/server-cert.pem).
// scripts/test-servers stop DIR stops them and removes DIR.
// Data sources: conntest_sqlite (DIR/sqlite/conntest.db), conntest_sqlite_noemp (a SQLite file
// without EMP), both with NoCreat=1; conntest_pg, conntest_mariadb (database conntest on each,
// unencrypted); conntest_pg_tls (the encrypted-only server, SSLmode=require: the certificate is
// not checked) and conntest_mariadb_tls (the same MariaDB, SSLCA its certificate and
// SSLVERIFY=1: certificate and name checked); none holds a password, and the drivers' fetch
// settings are their defaults.
// Accounts: SCOTT / MAPLE on PostgreSQL (role "SCOTT", CREATEROLE, owner of database conntest,
// password authentication on 127.0.0.1) and on MariaDB (all privileges on database conntest
// with the grant option, CREATE USER, READ_ONLY ADMIN), and NOLOCK / MAPLE on MariaDB, who may
// read and change rows of conntest but not lock tables; NOEMP / MAPLE on PostgreSQL, whose
// search_path is an empty schema, so that SELECT * FROM EMP fails with 'relation "emp" does not
// exist'. SQLite ignores user and password.
// EMP is the same everywhere: resources/emp.sql, which start and resetEmp both run (and the demo).
// MariaDB's time zone tables hold Europe/Berlin, a zone with daylight saving time.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>

namespace TestDb {

enum class Kind { SQLite, PostgreSQL, MariaDB };

QString dsn(Kind kind);
const char* name(Kind kind);
// Whether scripts/test said this kind is there (CONNTEST_SERVERS). The first time a kind is
// promised its data source is tried; when it does not answer, the suite ends at once with one line
// that names the data source and carries the driver's message.
bool promised(Kind kind);

// "Data Source=<dsn>;User ID=<user>;Password=<password>"
QString adoConnectionString(Kind kind, const QString& user = QStringLiteral("SCOTT"),
                            const QString& password = QStringLiteral("MAPLE"));

// A connection on the plain ODBC C API, independent of the program's data-access layer, for
// setting up and checking the databases. Failures throw std::runtime_error with the driver's text.
class Direct {
public:
    // `attributes`: more of the connection string ("Timeout=100"), after the account.
    explicit Direct(Kind kind, const QString& user = QStringLiteral("SCOTT"),
                    const QString& password = QStringLiteral("MAPLE"),
                    const QString& attributes = QString());
    ~Direct();
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    void exec(const QString& sql);
    // Every row as text; NULL comes back as a null QString.
    QList<QStringList> rows(const QString& sql);
    QString scalar(const QString& sql);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
    void* env_ = nullptr;
    void* dbc_ = nullptr;
};

// Drops and recreates EMP (EMPNO primary key, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO) with
// the fourteen rows of the classic sample schema and row 8001 with Japanese text, as SCOTT.
void resetEmp(Kind kind);

}  // namespace TestDb

// For test tables with a column of kinds.
Q_DECLARE_METATYPE(TestDb::Kind)

// Skips the test function with the reason when scripts/test did not set this kind up.
#define TESTDB_REQUIRE(kind)                                                      \
    do {                                                                          \
        if (!TestDb::promised(kind))                                              \
            QSKIP(qPrintable(QStringLiteral("%1 is not set up: run scripts/test") \
                                 .arg(QLatin1String(TestDb::name(kind)))));       \
    } while (false)
