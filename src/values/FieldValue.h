#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// One value of a field, in the one form it has from the fetch buffer through storage, the record
// being edited and the statement parameters: NULL; a number in a 64-bit slot whose meaning the
// field's kind gives (an integer, a double's bits, a day number, microseconds, a decimal's
// mantissa with its scale); the exact text the database gave (text kinds, and any value of
// another kind that has no canonical number form, such as a zero date or nanoseconds); or bytes.
// Two values are equal exactly when they hold the same form and the same bits, text or bytes, and
// are alike in being exact. A value is inexact when the driver's text for it may stand for more
// than one stored value (a date psqlODBC can't spell): it is shown, never used to find a row.
class FieldValue {
public:
    enum class Form : quint8 { Null, Number, Text, Bytes };

    FieldValue() = default;
    static FieldValue Number(qint64 bits, qint8 scale = 0);
    static FieldValue Text(QString text);
    static FieldValue Bytes(QByteArray bytes);
    // The same value, marked as the driver's inexact rendering of what the server holds.
    FieldValue AsInexact() const;

    Form GetForm() const { return form_; }
    bool IsNull() const { return form_ == Form::Null; }
    bool IsNumber() const { return form_ == Form::Number; }
    bool IsText() const { return form_ == Form::Text; }
    bool IsBytes() const { return form_ == Form::Bytes; }
    bool IsInexact() const { return inexact_; }

    qint64 Bits() const { return bits_; }
    qint8 Scale() const { return scale_; }
    const QString& TextValue() const { return text_; }
    const QByteArray& BytesValue() const { return bytes_; }

    friend bool operator==(const FieldValue& a, const FieldValue& b);
    friend bool operator!=(const FieldValue& a, const FieldValue& b) { return !(a == b); }

private:
    Form form_ = Form::Null;
    qint8 scale_ = 0;
    bool inexact_ = false;
    qint64 bits_ = 0;
    QString text_;
    QByteArray bytes_;
};
