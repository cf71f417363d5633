#pragma once

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QPointer>

#include "data/DataSet.h"
class TField;

// Presents a data set to a grid: one column per field, one row per record, cells read straight
// from the fields' storage (or from the record being edited). While no data set is open it
// presents the empty layout: one untitled column and one empty row.
class TDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    // Whether a data set is open, so that rows are records.
    bool HasRecords() const;

    // The text a cell shows and the text an editor starts from (empty for NULL).
    QString DisplayText(int row, int column) const;
    QString EditText(int row, int column) const;
    bool IsNull(int row, int column) const;

    // The mark the indicator column shows for a row: the current record, one being edited, one
    // being inserted.
    static constexpr QChar CurrentMark{0x25B6};   // ▶
    static constexpr QChar EditMark{u'I'};
    static constexpr QChar InsertMark{u'*'};
    // What a NULL shows in a cell, drawn in grey italics so it differs from an empty text.
    static QString NullText();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Hands an edited text to the field of the current record, putting it into edit first; a
    // text equal to what the cell holds changes nothing. A text that does not convert throws.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    void Reset();
    void OnRecordsInserted(int first, int count);
    void OnRecordsRemoved(int first, int count);
    void OnDataChanged(int record, int field);
    void OnCurrentChanged();
    TField* FieldAt(int column) const;
    bool InBuffer(int row) const;

    QPointer<TDataSet> dataSet_;
    QList<QMetaObject::Connection> connections_;
    int rows_ = 1;
    int columns_ = 1;
    int markedRow_ = -1;
};
