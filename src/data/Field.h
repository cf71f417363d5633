#pragma once

#include "values/FieldDescription.h"
#include "values/FieldValue.h"

#include <QString>
#include <QVariant>
#include <memory>

class RecordBuffer;
class FieldColumn;

// One column of a data set: its description and the storage of its values for every record.
// The value accessors without a record number work on the data set's current record, including
// the values typed into it while it is being edited or inserted.
class TField : public FieldDescription {
public:
    TField(RecordBuffer* dataSet, int index);
    ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    int Index() const { return index_; }

    // Current record.
    bool IsNull() const;
    FieldValue CurrentValue() const;
    // The text shown in a cell and offered to an editor, the database's own spelling of the
    // value: empty for NULL.
    QString AsString() const;
    // Converts text to the field's kind and stores it in the current record, which must be in
    // edit or insert state. Text the value model can't read, and text of a text kind, goes to
    // the data set to be read by the server where it has a reader for the column's type. Text
    // that does not convert throws EDatabaseError naming the field and the text, and the value
    // stays as it was. An empty text stores NULL for every kind but ftString and ftBytes (where
    // it is the empty value) when the field is nullable. The text the field shows changes
    // nothing.
    void SetAsString(const QString& text);
    // Whether an empty text is a value of its own here rather than NULL.
    bool HasEmptyValue() const;
    void SetFieldValue(const FieldValue& value);
    void Clear();  // stores NULL

    // A convenience view of the current value as a QVariant (integers as qlonglong, decimals,
    // times and values kept as text as QString, dates as QDate, timestamps as QDateTime to the
    // millisecond in UTC, binary as QByteArray). Not used on the way to the database.
    QVariant Value() const;
    // Sets the value from a QVariant: NULL, bytes, or anything else through its text.
    void SetValue(const QVariant& value);

    // Any record by its storage slot (TDataSet::StorageRecord), straight from storage
    // (the current record's typed values are not seen here).
    bool IsNullAt(int record) const;
    FieldValue StoredValue(int record) const;
    QVariant ValueAt(int record) const;
    QString TextAt(int record) const;
    // The text a value of this field shows, as AsString and TextAt give it.
    QString TextOf(const FieldValue& value) const;

    FieldColumn& Column() { return *column_; }
    const FieldColumn& Column() const { return *column_; }

private:
    QVariant ToVariant(const FieldValue& value) const;

    RecordBuffer* dataSet_;
    int index_;
    std::unique_ptr<FieldColumn> column_;
};
