#pragma once

#include "values/FieldValue.h"
#include "values/ValueModel.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class OdbcConnection;
class OdbcStatement;
class RecordBuffer;
class TField;

// Where a result column comes from beyond what TField shows, for writing changes back.
struct ColumnOrigin {
    QString Catalog;
    QString Schema;
    // SQL_DESC_TABLE_NAME: MariaDB gives the table's alias here, which tells a self-join apart.
    QString Table;
    bool Long = false;  // fetched in pieces: long text or binary
};

// Runs a query and reads its whole result into fields: the description of every column, then every
// row with column-wise bulk binding (long columns through SQLGetData in pieces), then frees the
// statement so that the connection is free again.
class ResultFetcher {
public:
    ResultFetcher(OdbcConnection& connection, RecordBuffer* dataSet);

    // Throws EDatabaseError with the driver's text; `fields` and `origins` are then left empty.
    // `progress` (TDataSet::FetchProgress) is called after each block with the rows read so far;
    // when it returns false the cursor is closed and Run throws.
    void Run(const QString& sql, std::vector<std::unique_ptr<TField>>& fields,
             std::vector<ColumnOrigin>& origins,
             const std::function<bool(qint64 rowsRead)>& progress = {});

    // Rows of an executed statement whose columns are those of `fields`, in order, converted
    // exactly as a fetch of those fields converts them; at most maxRows of them.
    static std::vector<std::vector<FieldValue>>
    ReadRows(OdbcStatement& stmt, const std::vector<const TField*>& fields, int maxRows);
    static ValueModel::Driver DriverOf(const OdbcConnection& connection);

    // Rows per block of the bulk fetch.
    static constexpr int kBlockRows = 1000;

private:
    OdbcConnection& connection_;
    RecordBuffer* dataSet_;
    ValueModel::Driver driver_;
};
