#pragma once

#include <QString>
#include <QVariant>
#include <memory>

class TDataSet;
class FieldColumn;

enum class TFieldType {
    ftUnknown,
    ftString,    // text of any length, UTF-16
    ftBoolean,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,     // binary floating point (REAL, FLOAT, DOUBLE)
    ftBCD,       // NUMERIC / DECIMAL, kept as the exact decimal text the server sent
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,     // binary of any length
};

// One column of a data set: its description and the storage of its values for every record.
// The value accessors without a record number work on the data set's current record, including
// the values typed into it while it is being edited or inserted.
class TField {
public:
    TField(TDataSet* dataSet, int index);
    ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    int Index() const { return index_; }

    // Description, as the driver reports it.
    QString FieldName;
    TFieldType DataType = TFieldType::ftUnknown;
    short SqlType = 0;         // the ODBC SQL type
    qint64 Size = 0;           // column size in characters or bytes
    int Precision = 0;
    int Scale = 0;
    bool Nullable = true;
    bool ReadOnly = false;
    QString BaseTableName;
    QString BaseColumnName;

    // Current record.
    bool IsNull() const;
    // QVariant() for NULL; ftBCD as its decimal text (QString); ftDateTime as a QDateTime in
    // UTC standing for the wall-clock time, to the millisecond.
    QVariant Value() const;
    // The text shown in a cell and offered to an editor: decimals exactly as stored, dates as
    // yyyy-MM-dd, times as HH:mm:ss, timestamps as yyyy-MM-dd HH:mm:ss[.zzz] (six digits when
    // there are microseconds), binary as hex,
    // booleans as 1/0. Empty for NULL.
    QString AsString() const;
    // Converts text to the field's kind and stores it in the current record, which must be in
    // edit or insert state. Text that does not convert throws EDatabaseError naming the field and
    // the text, and the value stays as it was. An empty text stores NULL for every kind but
    // ftString (where it is an empty text) when the field is nullable.
    void SetAsString(const QString& text);
    void SetValue(const QVariant& value);   // QVariant() stores NULL
    void Clear();                           // stores NULL

    // Any record by its storage record number (TDataSet::StorageRecord), straight from storage
    // (the current record's typed values are not seen here).
    bool IsNullAt(int record) const;
    QVariant ValueAt(int record) const;
    QString TextAt(int record) const;

    FieldColumn& Column() { return *column_; }
    const FieldColumn& Column() const { return *column_; }

private:
    TDataSet* dataSet_;
    int index_;
    std::unique_ptr<FieldColumn> column_;
};
