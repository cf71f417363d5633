#pragma once

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QPointer>
#include <memory>

#include "data/DataSet.h"
struct FirstRows;
class TField;

// Presents a data set to a grid: one column per field, one row per record, cells read straight
// from the fields' storage (or from the record being edited). While no data set is open it
// presents the empty layout: one untitled column and one empty row.
//
// A view changes the records only through this model. Its own functions (SetText to
// DeleteRecord) throw a failure to their caller, which reports it at its own boundary with the
// toolkit. The overrides of the toolkit's functions (setData, submit, revert, insertRows,
// removeRows), which the toolkit itself may call, are such a boundary: they show a failure in the
// application's error report and return false, so that no exception unwinds through the toolkit.
class TDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    // Whether a data set is open, so that rows are records.
    bool HasRecords() const;

    // While the data set is still being opened: the first rows of its result, shown until it
    // opens or closes, or until given null (the opening failed).
    void ShowFirstRows(std::shared_ptr<const FirstRows> first);

    // Given to each data set presented, for as long as it is presented.
    void SetOnFetchProgress(TDataSet::FetchProgress progress);

    // The text Ctrl+C copies: the edit text, empty for a cell that shows NULL.
    QString CopyText(int row, int column) const;

    // The current record, and what can be done with it.
    int CurrentRow() const;
    bool Editing() const;
    bool Inserting() const;
    bool Modified() const;
    bool CanModify() const;
    QString ReadOnlyReason() const;
    // Throws EDatabaseError with ReadOnlyReason() unless the current record can be changed.
    void CheckCanModify() const;
    // Why the cell at `row`, `column` can't be given a value although the record can be
    // changed: the account may not update that column (or, in a record being inserted, name
    // it in the new row). Empty where it may.
    QString CellRefusal(int row, int column) const;
    // CheckCanModify, then throws with CellRefusal() for that cell.
    void CheckCanChange(int row, int column) const;
    // Throws with the reason unless the current record may be deleted (a new one always may).
    void CheckCanDelete() const;
    // Whether a new record may be inserted.
    bool CanInsert() const;

    // The changes, each on the current record of an open data set; a failure throws.
    // Hands an edited text to the field in `column` of the current record (`row` must be it),
    // putting it into edit first. A text equal to what the cell holds changes nothing (an empty
    // text in a NULL cell of a text or binary field is the empty value); a text that does not
    // convert, or a record that can't be changed, throws and the field keeps its value.
    void SetText(int row, int column, const QString& text);
    // Sets the field in `column` of the current record (`row` must be it) to NULL.
    void SetNull(int row, int column);
    // Puts the current record into edit, as the first change typed into a cell does.
    void BeginEdit();
    // Writes a changed record, drops an unchanged new one, ends an edit.
    void WriteRecord();
    // Drops every change to the current record; a new record goes away.
    void CancelRecord();
    // Makes `row` current (counted in the rows as they are now), writing a changed record or
    // dropping an unchanged new one first; a failed write stays current, in edit.
    void MoveTo(int row);
    // One blank record before the current one, or after the last one.
    void InsertRecord();
    void AppendRecord();
    // Deletes the current record in the database; a new record is dropped.
    void DeleteRecord();

    // The mark the indicator column shows for a row: the current record, one being edited, one
    // being inserted.
    static constexpr QChar kCurrentMark{0x25B6};  // ▶
    static constexpr QChar kEditMark{u'I'};
    static constexpr QChar kInsertMark{u'*'};
    // Another row that was written and could not be read back exactly (read-only until the data
    // set opens again; its tooltip says why).
    static constexpr QChar kUnverifiedMark{u'?'};
    // What a NULL shows in a cell, drawn in grey italics so it differs from an empty text.
    static QString NullText();
    // The tooltip of a cell that shows a value as the driver gave it where that is not the
    // stored value (drawn in grey italics, as NULL is).
    static QString InexactToolTip();
    // What a NUL character shows in a cell's text; the edit text keeps it.
    static constexpr QChar kNulMark{0x2400};  // ␀

signals:
    // The data set's current record is another one (CurrentRow changed, or a record came or
    // went at the current position).
    void CurrentRecordChanged();

public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Every role of a cell from one reading of its record.
    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // SetText, or SetNull for an invalid QVariant; false for another role or row.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // WriteRecord.
    bool submit() override;
    // CancelRecord.
    void revert() override;
    // InsertRecord (row must be the current one) or AppendRecord (row == rowCount()).
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    // DeleteRecord (row must be the current one).
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    // What a cell holds, read once: the edit text (empty for NULL), and how it shows.
    struct Cell {
        const TField* Field = nullptr;
        QString Text;
        bool IsNull = false;
        // A NULL read from the database or set by the user, not a cell of a new record that
        // nobody has set.
        bool ShowsNull = false;
        // A value as the driver gave it where that is not the stored value.
        bool Inexact = false;
    };
    Cell ReadCell(int row, int column) const;
    static QVariant RoleOf(const Cell& cell, int role);

    void Reset();
    void OnRecordsInserted(int first, int count);
    void OnRecordsRemoved(int first, int count);
    void OnDataChanged(int record, int field);
    void OnCurrentChanged();
    TField* FieldAt(int column) const;
    QString FirstRowsText(int row, int column) const;
    bool InBuffer(int row) const;
    // The open data set whose current record is `row`; throws otherwise.
    TDataSet& CurrentRecord(int row) const;
    TDataSet& OpenDataSet() const;

    QPointer<TDataSet> dataSet_;
    QList<QMetaObject::Connection> connections_;
    int rows_ = 1;
    int columns_ = 1;
    int markedRow_ = -1;
    TDataSet::FetchProgress fetchProgress_;
    std::shared_ptr<const FirstRows> firstRows_;
};
