#pragma once

// Helpers shared by the data-access suites: the kinds as a test table, and a connection with a
// query on one of the test data sources.

#include "TestDb.h"
#include "data/ADOConnection.h"
#include "data/ADOQuery.h"
#include "odbc/wrapper/DatabaseError.h"

#include <QtTest/QTest>

inline void addKinds()
{
    QTest::addColumn<TestDb::Kind>("kind");
    QTest::newRow("sqlite") << TestDb::Kind::SQLite;
    QTest::newRow("postgresql") << TestDb::Kind::PostgreSQL;
    QTest::newRow("mariadb") << TestDb::Kind::MariaDB;
}

struct Session {
    TADOConnection connection;
    TADOQuery query;

    explicit Session(TestDb::Kind kind, const QString& user = QStringLiteral("SCOTT"),
                     const QString& password = QStringLiteral("MAPLE"))
    {
        connection.SetLoginPrompt(false);
        connection.SetProvider(QStringLiteral("OraOLEDB.Oracle.1"));
        connection.SetConnectionString(TestDb::adoConnectionString(kind, user, password));
        query.SetConnection(&connection);
    }

    TADOQuery& open(const QString& sql)
    {
        query.Close();
        query.SQLClear();
        query.SQLAdd(sql);
        query.Open();
        return query;
    }

    TField& field(const QString& name) { return *query.FieldByName(name); }
};

// The message of the EDatabaseError that `statement` throws, or a failure.
#define EXPECT_DATABASE_ERROR(statement, message)        \
    do {                                                 \
        try {                                            \
            statement;                                   \
            QFAIL("no EDatabaseError from " #statement); \
        } catch (const EDatabaseError& e) {              \
            message = e.Message();                       \
        }                                                \
    } while (false)
