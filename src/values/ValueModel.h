#pragma once

#include "FieldDescription.h"
#include "FieldValue.h"

#include <QString>
#include <QStringView>
#include <cstddef>
#include <optional>
#include <vector>

class FieldColumn;

// The value model: for every field kind, how a column is described, fetched, stored, shown,
// parsed from typed text and bound as a parameter. Each kind is one row of the table in
// ValueModel.cpp. Outside it, code that must treat kinds apart asks StorageOf where it can
// (a field's QVariant, the write-back's comparisons, the grid's alignment go by the kind).
//
// A value the database sent as text is kept as a number when its text is that number's
// canonical spelling (so that showing it gives back the very same text), and as the text
// itself otherwise: a zero date, a duration, nanoseconds, an SQLite value of another kind than
// its column's. Floating-point values are numbers whenever the text reads as a finite double.
// Where a driver's text would lose part of a value, the value is fetched in a form that carries
// it whole; a text known to stand for more than one stored value is kept marked inexact.
namespace ValueModel {

// What the layer knows of the driver when it describes a column.
struct Driver {
    bool SQLite = false;  // values are not bound by the declared type; reals come rounded
    bool MySqlFamily = false;
    bool PostgreSQL = false;
    bool NarrowOnly = false;  // no wide entry points: text is fetched as UTF-8
};

// Sets DataType, Unsigned, Single and Dynamic of a field from what the driver reported (its
// SqlType, Size, Scale and TypeName must already be set).
void Describe(FieldDescription& field, bool isUnsigned, const Driver& driver);

// How the storage of a kind holds its values.
enum class Storage { Text, Bytes, Number };
[[nodiscard]] Storage StorageOf(TFieldType type);

struct FetchPlan {
    short CType = 0;  // SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY or SQL_C_GUID
    long ElementBytes = 0;  // a bound buffer's size per row
    long MaxElementBytes = 0;  // beyond this a value is read in pieces rather than bound
    bool Variable = true;  // variable length (a terminator follows text)
    bool Long = false;  // long data: read in pieces from the start
};
[[nodiscard]] FetchPlan Plan(const FieldDescription& field);

// A fetched cell, as the plan's C type delivered it (without terminator), into storage; and the
// same as a value, for rows read again to compare. Both go through one conversion, so a row read
// again compares equal exactly when the server holds what was read.
void Store(const FieldDescription& field, FieldColumn& column, const char* data, std::size_t bytes);
[[nodiscard]] FieldValue FromFetched(const FieldDescription& field, const char* data,
                                     std::size_t bytes);
// Whether a fetched cell of this field is text the driver hands over as UTF-8, which a column
// reset for UTF-8 (FieldColumn::Reset) keeps as those very bytes: they may then be read straight
// into the column (FieldColumn::BytesRoom).
[[nodiscard]] bool StoresUtf8(const FieldDescription& field);

// The text a cell shows for a value: empty for NULL.
[[nodiscard]] QString Format(const FieldDescription& field, const FieldValue& value);
// The value for typed text; std::nullopt when it is no value of the field's kind, or one only the
// server can read (PostgreSQL's money). Empty text is NULL for every kind but text and binary
// kinds when the field is nullable.
[[nodiscard]] std::optional<FieldValue> Parse(const FieldDescription& field, const QString& text);

// Whether the server's reading of a text typed for a text kind of this type (the catalog's name,
// as format_type gives it) is the value, in the server's spelling rather than the typed one:
// jsonb keeps its own spelling of a document, where json keeps the text as typed.
[[nodiscard]] bool ServerRespellsText(const QString& typeName);

// A statement parameter for a value of the field (NULL included).
struct Binding {
    short CType = 0;
    short SqlType = 0;
    unsigned long long ColumnSize = 0;
    short Digits = 0;
    std::vector<char> Data;
    long long Indicator = 0;
};
[[nodiscard]] Binding Bind(const FieldDescription& field, const FieldValue& value, bool longData);
// The same for a column where SQLite keeps every value's storage class (no declared type, or
// ANY in a STRICT table): a text in the spelling a number is shown in is bound as that number.
[[nodiscard]] Binding BindWithoutAffinity(const FieldDescription& field, const FieldValue& value,
                                          bool longData);
// A text parameter (row locators and the like).
[[nodiscard]] Binding BindText(const QString& text);
// The same text parameter as UTF-8 (SQL_C_CHAR), for a driver that takes text parameters so.
[[nodiscard]] Binding Utf8Binding(const Binding& wide);

// Whether "column = ?" with a bound value finds exactly the rows holding that value on every
// server (no approximate numbers, no long data, no types without an equality operator).
[[nodiscard]] bool ExactEquality(const FieldDescription& field, bool isLong);

}  // namespace ValueModel
