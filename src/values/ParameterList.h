#pragma once

#include "FieldValue.h"
#include "ValueModel.h"

#include <QString>
#include <vector>

class OdbcStatement;
struct FieldDescription;

// Values bound as statement parameters, each as the value model binds a value of its field. The
// values are held here until the statement has run.
class ParameterList {
public:
    void Add(const FieldDescription& field, const FieldValue& value, bool longData = false);
    // The same for a column where SQLite keeps each value's storage class
    // (ValueModel::BindWithoutAffinity).
    void AddWithoutAffinity(const FieldDescription& field, const FieldValue& value,
                            bool longData = false);
    // A text, for the server to read (row locators).
    void AddText(const QString& text);
    int Count() const { return int(params_.size()); }
    void Append(const ParameterList& other);

    // SQLBindParameter for every value in order, text as UTF-8 where the statement's driver takes
    // it so (OdbcStatement::TextParametersInUtf8); the list must outlive the execution.
    void Bind(OdbcStatement& stmt);

private:
    std::vector<ValueModel::Binding> params_;
};
