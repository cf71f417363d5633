#pragma once

#include "values/FieldValue.h"

#include <QString>
#include <optional>

class TField;

// What a field reads and writes of its data set's current record (TDataSet is the one owner).
class RecordBuffer {
public:
    // The current record's value of field `field`, with what was set since Edit or Insert.
    virtual FieldValue BufferValue(int field) const = 0;
    virtual void SetBufferValue(int field, const FieldValue& value) = 0;
    // Whether the current record is being edited or inserted.
    virtual bool Editing() const = 0;
    // The server's reading of a typed text into the field's type; nothing where it is not asked.
    virtual std::optional<FieldValue> ReadOnServer(const TField& field, const QString& text) = 0;

protected:
    RecordBuffer() = default;
    ~RecordBuffer() = default;
    RecordBuffer(const RecordBuffer&) = default;
    RecordBuffer& operator=(const RecordBuffer&) = default;
};
