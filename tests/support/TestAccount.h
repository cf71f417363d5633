#pragma once

// An account of a test's own on PostgreSQL or MariaDB with chosen rights on EMP, made on a fresh
// EMP and dropped again when the test function ends, also when a check fails.

#include "TestDb.h"

#include <QString>

class TestAccount {
public:
    // SELECT only; SELECT with UPDATE on SAL and COMM and INSERT on EMPNO and ENAME; every right
    // on EMP in a session or on a server that is read-only (PostgreSQL's
    // default_transaction_read_only for the role, MariaDB's read_only).
    enum class Grant { SelectOnly, SomeColumns, ReadOnlySession, ReadOnlyServer };
    static inline const QString kUser = QStringLiteral("CT_RIGHTS");
    static inline const QString kPassword = QStringLiteral("MAPLE");

    TestAccount(TestDb::Kind kind, Grant grant) : admin_(kind), kind_(kind), grant_(grant)
    {
        TestDb::resetEmp(kind);
        Drop();
        const bool pg = kind == TestDb::Kind::PostgreSQL;
        admin_.exec(pg ? QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD 'MAPLE'").arg(kUser)
                       : QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY 'MAPLE'").arg(kUser));
        const QString to =
            pg ? QStringLiteral("\"%1\"").arg(kUser) : QStringLiteral("'%1'@'%'").arg(kUser);
        const QString emp = pg ? QStringLiteral("emp") : QStringLiteral("EMP");
        switch (grant) {
        case Grant::SelectOnly:
            admin_.exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(emp, to));
            break;
        case Grant::SomeColumns:
            admin_.exec(
                QStringLiteral("GRANT SELECT, UPDATE (%3), INSERT (%4) ON %1 TO %2")
                    .arg(emp, to, pg ? QStringLiteral("sal, comm") : QStringLiteral("SAL, COMM"),
                         pg ? QStringLiteral("empno, ename") : QStringLiteral("EMPNO, ENAME")));
            break;
        case Grant::ReadOnlySession:
        case Grant::ReadOnlyServer:
            admin_.exec(
                QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2").arg(emp, to));
            break;
        }
        if (grant == Grant::ReadOnlySession)
            admin_.exec(
                QStringLiteral("ALTER ROLE %1 SET default_transaction_read_only = on").arg(to));
        // The suites that use MariaDB take turns (ctest's lock on the test database), and SCOTT,
        // who sets it, may write all the same.
        if (grant == Grant::ReadOnlyServer)
            admin_.exec(QStringLiteral("SET GLOBAL read_only = ON"));
    }
    ~TestAccount()
    {
        try {
            if (grant_ == Grant::ReadOnlyServer)
                admin_.exec(QStringLiteral("SET GLOBAL read_only = OFF"));
            Drop();
        } catch (...) {
        }
    }
    TestDb::Direct& admin() { return admin_; }

private:
    void Drop()
    {
        if (kind_ == TestDb::Kind::PostgreSQL) {
            admin_.exec(
                QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = "
                               "'%1') THEN REVOKE ALL ON emp FROM \"%1\"; END IF; END $$")
                    .arg(kUser));
            admin_.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(kUser));
        } else {
            admin_.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kUser));
        }
    }
    TestDb::Direct admin_;
    TestDb::Kind kind_;
    Grant grant_;
};

Q_DECLARE_METATYPE(TestAccount::Grant)
