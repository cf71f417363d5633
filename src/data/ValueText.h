#pragma once

#include "Field.h"

#include <QString>
#include <QVariant>
#include <optional>

// The text forms of field values: what a cell shows and what an editor's text converts to.
namespace ValueText {

// Typed values as TField::Value gives them; empty for NULL.
QString Format(TFieldType type, const QVariant& value);
QString FormatDate(qint64 julianDay);
// Seconds shown with a fraction only when there is one: three digits, or six for microseconds.
QString FormatTime(qint64 microsOfDay);
QString FormatFloat(double value);

// The typed value for `text`, QVariant() for NULL, std::nullopt when the text does not convert.
// Empty text is NULL for every kind but ftString when `nullable`.
std::optional<QVariant> Parse(TFieldType type, const QString& text, bool nullable);
// Converts a value of any QVariant type to the field's kind (text goes through Parse).
std::optional<QVariant> Convert(TFieldType type, const QVariant& value, bool nullable);

// Whether `text` is a plain decimal number: optional '-', digits, optional '.' and digits.
bool IsDecimal(QStringView text);

}  // namespace ValueText
