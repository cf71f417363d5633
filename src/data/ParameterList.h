#pragma once

#include <QString>
#include <QVariant>
#include <sql.h>
#include <vector>

class FieldColumn;
class OdbcStatement;
class TField;

// Values bound as statement parameters, each with the C and SQL types of its field. The values
// are held here until the statement has run.
class ParameterList {
public:
    // The value stored for `record` in the field's column, exactly as it was read.
    void AddStored(const TField& field, int record);
    // A value as TField::Value gives it (QVariant() is NULL).
    void AddValue(const TField& field, const QVariant& value, bool longData);
    int Count() const { return int(params_.size()); }
    void Append(const ParameterList& other);

    // SQLBindParameter for every value in order; the list must outlive the execution.
    void Bind(OdbcStatement& stmt);

private:
    struct Param {
        SQLSMALLINT cType = 0;
        SQLSMALLINT sqlType = 0;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        std::vector<char> data;
        SQLLEN indicator = 0;
    };
    // Narrow text for a SQL_C_CHAR parameter, with its terminator.
    static void SetText(Param& p, const QByteArray& text);
    void AddNull(const TField& field, bool longData);
    void AddInteger(const TField& field, qint64 value);
    void AddDouble(double value);
    void AddDecimal(const TField& field, const QString& text);
    void AddDate(qint64 julianDay);
    void AddTime(qint64 microsOfDay);
    void AddTimestamp(const TField& field, qint64 julianDay, qint64 microsOfDay);
    void AddText(const TField& field, QStringView text, bool longData);
    void AddBytes(const char* data, std::size_t length, bool longData);

    std::vector<Param> params_;
};
