#pragma once

#include <cstddef>
#include <sqlext.h>

// What the two sides agree on about C types: the bytes a value of a fixed-size type takes, which
// the driver writes whatever buffer length it is given.
namespace HostTypes {

constexpr std::size_t kLargestFixed = 64;

// 0 for the types whose length is the buffer's (text, binary).
constexpr std::size_t FixedBytes(SQLSMALLINT cType)
{
    switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
        return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
        return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
        return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
        return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return 6;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_GUID:
        return sizeof(SQLGUID);
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
        return 0;
    default:
        // The interval types and any other: their struct is the largest of the fixed ones.
        return sizeof(SQL_INTERVAL_STRUCT);
    }
}

}  // namespace HostTypes
