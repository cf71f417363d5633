/*
 * Moves, frees and allocates ODBC handles so that one object at a time owns each: a move leaves
 * its source null, and Reset skips a null handle.
 */
#include "OdbcHandle.h"

#include "DatabaseError.h"
#include "OdbcDiagnostics.h"

#include <utility>

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, SQLHANDLE(nullptr)))
{}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept
{
    // Without this test a self-assignment would free the very handle it is meant to keep.
    if (this != &other) {
        Reset();
        type_ = other.type_;
        handle_ = std::exchange(other.handle_, SQLHANDLE(nullptr));
    }
    return *this;
}

void OdbcHandle::Reset() noexcept
{
    if (handle_ != SQL_NULL_HANDLE)
        SQLFreeHandle(type_, std::exchange(handle_, SQLHANDLE(nullptr)));
}

OdbcHandle OdbcHandle::Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType)
{
    SQLHANDLE handle = SQL_NULL_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle);
    if (!SQL_SUCCEEDED(rc)) {
        // The records of a failed allocation are on the parent; an environment has none, so only a
        // fixed text can be thrown.
        if (parent != SQL_NULL_HANDLE)
            OdbcDiagnostics::Throw(parentType, parent,
                                   QStringLiteral("ODBC ハンドルを確保できません"));
        throw EDatabaseError(QStringLiteral("ODBC ドライバーマネージャーを初期化できません"));
    }
    return OdbcHandle(type, handle);
}
