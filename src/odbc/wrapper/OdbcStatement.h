#pragma once

#include "OdbcHandle.h"

#include <QString>

class OdbcConnection;

// One statement handle on a connection; freeing it closes any open cursor.
class OdbcStatement {
public:
    explicit OdbcStatement(const OdbcConnection& connection);
    OdbcStatement(OdbcStatement&&) noexcept = default;
    OdbcStatement& operator=(OdbcStatement&&) noexcept = default;

    SQLHSTMT Handle() const noexcept { return stmt_.Get(); }
    // Whether text goes to the driver as UTF-16 (else as UTF-8), as OdbcConnection::WideText.
    bool WideText() const noexcept { return wideText_; }
    // Whether text parameters are bound as UTF-8, as DriverProfile::TextParametersInUtf8.
    bool TextParametersInUtf8() const noexcept { return utf8Parameters_; }

    // Runs `sql` (with any parameters bound); false when the driver answers SQL_NO_DATA, as a
    // searched UPDATE or DELETE that matched nothing does on some drivers. A lock wait the driver
    // cuts short goes on as OdbcConnection::RunWhileBusy says.
    bool ExecDirect(const QString& sql);
    // After ExecDirect of a statement that changes rows: throws with the server's text when it
    // answered with a warning (SQL_SUCCESS_WITH_INFO with a state of class 01), as the server
    // then stored something other than what was sent, or less.
    void ThrowOnWarning() const;
    // Rows affected by the last UPDATE, INSERT or DELETE.
    qint64 RowCount();
    short ResultColumns();
    void SetAttribute(int attribute, SQLPOINTER value);

    // Throws unless rc succeeded.
    void Check(SQLRETURN rc, const QString& fallback) const;
    [[noreturn]] void Fail(const QString& fallback) const;

private:
    OdbcHandle stmt_;
    const OdbcConnection* connection_;
    bool wideText_ = true;  // the connection's WideText()
    bool utf8Parameters_ = false;
    bool withInfo_ = false;  // the last ExecDirect answered SQL_SUCCESS_WITH_INFO
};
