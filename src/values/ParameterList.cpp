/*
 * Gathers values already converted to driver-ready bindings, then hands their buffers to ODBC,
 * position in the list deciding which parameter marker each one fills.
 */
#include "ParameterList.h"

#include "odbc/wrapper/OdbcStatement.h"

#include <sqlext.h>

void ParameterList::Add(const FieldDescription& field, const FieldValue& value, bool longData)
{
    params_.push_back(ValueModel::Bind(field, value, longData));
}

void ParameterList::AddWithoutAffinity(const FieldDescription& field, const FieldValue& value,
                                       bool longData)
{
    params_.push_back(ValueModel::BindWithoutAffinity(field, value, longData));
}

void ParameterList::AddText(const QString& text)
{
    params_.push_back(ValueModel::BindText(text));
}

// The other list's values take the parameter numbers after those already here, so call order must
// follow the markers in the SQL.
void ParameterList::Append(const ParameterList& other)
{
    params_.insert(params_.end(), other.params_.begin(), other.params_.end());
}

void ParameterList::Bind(OdbcStatement& stmt)
{
    for (std::size_t i = 0; i < params_.size(); ++i) {
        // A reference, so the UTF-8 form replaces the stored one: the driver is given pointers
        // into params_, and a repeated Bind finds SQL_C_CHAR and does not convert twice.
        ValueModel::Binding& p = params_[i];
        if (stmt.TextParametersInUtf8() && p.CType == SQL_C_WCHAR)
            p = ValueModel::Utf8Binding(p);
        static_assert(sizeof(p.Indicator) == sizeof(SQLLEN));
        // ODBC reads Data and Indicator at execution, so adding values between Bind and execution
        // could reallocate the vector and leave those pointers dangling. Markers count from 1; a
        // NULL has empty Data and SQL_NULL_DATA as its indicator.
        stmt.Check(SQLBindParameter(stmt.Handle(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.CType,
                                    p.SqlType, SQLULEN(p.ColumnSize), p.Digits,
                                    p.Data.empty() ? nullptr : p.Data.data(), SQLLEN(p.Data.size()),
                                    reinterpret_cast<SQLLEN*>(&p.Indicator)),
                   QStringLiteral("パラメーターを設定できません"));
    }
}
