/*
 * Builds field values and compares them. Each factory fills only the members its form uses and
 * leaves the others at their defaults; equality reads just the members that the shared form gives
 * meaning to.
 */
#include "FieldValue.h"

#include <algorithm>
#include <utility>

FieldValue FieldValue::Number(qint64 bits, qint8 scale)
{
    FieldValue v;
    v.form_ = Form::Number;
    v.bits_ = bits;
    v.scale_ = scale;
    return v;
}

FieldValue FieldValue::Text(QString text)
{
    FieldValue v;
    v.form_ = Form::Text;
    v.text_ = std::move(text);
    return v;
}

FieldValue FieldValue::Bytes(QByteArray bytes)
{
    FieldValue v;
    v.form_ = Form::Bytes;
    v.bytes_ = std::move(bytes);
    return v;
}

FieldValue FieldValue::AsInexact() const
{
    FieldValue v = *this;
    v.inexact_ = true;
    return v;
}

bool operator==(const FieldValue& a, const FieldValue& b)
{
    if (a.form_ != b.form_ || a.inexact_ != b.inexact_)
        return false;
    switch (a.form_) {
    case FieldValue::Form::Null:
        // Unlike NULL in SQL, two NULLs are equal here.
        return true;
    case FieldValue::Form::Number:
        // The representation counts, not the amount: a decimal 1.0 (mantissa 10, scale 1) differs
        // from 1.00 (100, scale 2).
        return a.bits_ == b.bits_ && a.scale_ == b.scale_;
    case FieldValue::Form::Text:
        // Unit by unit: no collation, no normalisation.
        return a.text_.size() == b.text_.size()
               && std::equal(a.text_.utf16(), a.text_.utf16() + a.text_.size(), b.text_.utf16());
    case FieldValue::Form::Bytes:
        return a.bytes_ == b.bytes_;
    }
    return false;
}
