#pragma once

#include <QPointer>
#include <QTableView>

#include "DataSource.h"
class TDataSet;

// A grid over a data source: title row, indicator column (the vertical header) marking the current
// record, one row per record. The grid's current row is the data set's current record.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* dataSource);

private:
    TDataSet* DataSet() const;
    void OnModelReset();
    void OnRecordChanged();
    void SizeColumns();

    QPointer<TDataSource> dataSource_;
    QMetaObject::Connection recordConnection_;
};
