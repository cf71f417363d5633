#pragma once

#include <sql.h>

// Owns one ODBC handle of the given type and frees it on destruction.
class OdbcHandle {
public:
    OdbcHandle() noexcept = default;
    OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) noexcept : type_(type), handle_(handle) {}
    ~OdbcHandle() { Reset(); }
    OdbcHandle(OdbcHandle&& other) noexcept;
    OdbcHandle& operator=(OdbcHandle&& other) noexcept;
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an environment); throws
    // EDatabaseError with the parent's diagnostics on failure.
    static OdbcHandle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType);

    SQLHANDLE Get() const noexcept { return handle_; }
    SQLSMALLINT Type() const noexcept { return type_; }
    explicit operator bool() const noexcept { return handle_ != SQL_NULL_HANDLE; }
    void Reset() noexcept;

private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};
