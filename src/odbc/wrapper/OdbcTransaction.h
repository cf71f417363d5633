#pragma once

class OdbcConnection;

// One transaction on a connection in autocommit mode: autocommit is off while the guard lives,
// the work is rolled back unless Commit succeeded, and autocommit is restored afterwards.
class OdbcTransaction {
public:
    explicit OdbcTransaction(OdbcConnection& connection);
    ~OdbcTransaction();
    OdbcTransaction(const OdbcTransaction&) = delete;
    OdbcTransaction& operator=(const OdbcTransaction&) = delete;

    void Commit();

private:
    OdbcConnection& connection_;
    bool open_ = true;
};
