#pragma once

#include <QString>
#include <QtGlobal>

enum class TFieldType {
    ftUnknown,
    ftString,  // text of any length, UTF-16
    ftBoolean,
    ftSmallint,
    ftInteger,
    ftLargeint,  // every integer is kept 64 bits wide, unsigned ones too
    ftFloat,  // binary floating point (REAL, FLOAT, DOUBLE)
    ftBCD,  // NUMERIC / DECIMAL, exact
    ftDate,
    ftTime,  // a time of day, or a signed duration (MariaDB)
    ftDateTime,
    ftBytes,  // binary of any length
    ftGuid,  // a UUID, from its 16 bytes
    ftBits,  // a bit string, shown as binary digits
};

// What the driver reports about one column of a result, and how the value model keeps and
// sends its values. The value model works on this alone; a data set's TField is one.
struct FieldDescription {
    QString FieldName;
    TFieldType DataType = TFieldType::ftUnknown;
    short SqlType = 0;  // the ODBC SQL type
    QString TypeName;  // the server's name of the type
    qint64 Size = 0;  // column size in characters, bytes or bits
    int Precision = 0;
    int Scale = 0;
    bool Nullable = true;
    bool ReadOnly = false;
    QString BaseTableName;
    QString BaseColumnName;
    // How values are kept (set by the value model): unsigned integers; single-precision reals;
    // values not bound by the declared type (SQLite); text fetched as UTF-8 rather than UTF-16
    // (MariaDB's driver cuts wide text at a NUL character); whether the server can hold a NUL
    // character in text; whether dates may have a zero year, month or day (MariaDB).
    bool Unsigned = false;
    bool Single = false;
    bool Dynamic = false;
    bool NarrowText = false;
    bool NulAllowed = true;
    bool ZeroInDates = false;
    // How the driver delivers values exactly (set by the value model): a C type that carries the
    // whole value where the kind's own would lose part of it, or the same value faster (0: the
    // kind's); a PostgreSQL timestamptz or MariaDB TIMESTAMP read in a UTC session, shown with
    // its offset; dates psqlODBC spells wrongly beyond its range (infinity, years past 9999),
    // whose spellings are marked inexact.
    short FetchCType = 0;
    bool UtcOffset = false;
    bool MangledDates = false;
};
