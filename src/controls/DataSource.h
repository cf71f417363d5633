#pragma once

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <memory>

#include "data/DataSet.h"
struct FirstRows;
class TField;

// Presents a data set to a grid: one column per field, one row per record, cells read straight
// from the fields' storage (or from the record being edited). While no data set is open it
// presents the empty layout: one untitled column and one empty row.
//
// A view changes the records only through this model: setData, submit, revert, insertRows,
// removeRows and MoveTo. None of them throws: a failure returns false and leaves the error for
// TakeError, so that no exception unwinds through the toolkit.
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

    // The text a cell shows and the text an editor starts from (empty for NULL). A NUL
    // character shows as NulMark; the edit text keeps it.
    QString DisplayText(int row, int column) const;
    QString EditText(int row, int column) const;
    bool IsNull(int row, int column) const;
    // Whether the cell shows NULL: a NULL read from the database or set by the user, not a cell
    // of a new record that nobody has set.
    bool ShowsNull(int row, int column) const;
    // Whether the cell shows a value as the driver gave it where that is not the stored value
    // (drawn in grey italics, as NULL is).
    bool ShowsInexact(int row, int column) const;
    // The text Ctrl+C copies: the edit text, empty for a cell that shows NULL.
    QString CopyText(int row, int column) const;

    // The current record, and what can be done with it.
    int CurrentRow() const;
    bool Editing() const;
    bool Inserting() const;
    bool Modified() const;
    bool CanModify() const;
    QString ReadOnlyReason() const;

    // Makes `row` current (counted in the rows as they are now), writing a changed record or
    // dropping an unchanged new one first.
    bool MoveTo(int row);
    // Puts the current record into edit, as the first change typed into a cell does.
    bool BeginEdit();
    // The failure of the last call that returned false, taken once.
    std::exception_ptr TakeError();

    // The mark the indicator column shows for a row: the current record, one being edited, one
    // being inserted.
    static constexpr QChar CurrentMark{0x25B6};  // ▶
    static constexpr QChar EditMark{u'I'};
    static constexpr QChar InsertMark{u'*'};
    // Another row that was written and could not be read back exactly (read-only until the data
    // set opens again; its tooltip says why).
    static constexpr QChar UnverifiedMark{u'?'};
    // What a NULL shows in a cell, drawn in grey italics so it differs from an empty text.
    static QString NullText();
    // The tooltip of a cell that ShowsInexact.
    static QString InexactToolTip();
    static constexpr QChar NulMark{0x2400};  // ␀

signals:
    // The data set's current record is another one (CurrentRow changed, or a record came or
    // went at the current position).
    void CurrentRecordChanged();

public:
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Hands an edited text to the field of the current record, putting it into edit first; a
    // text equal to what the cell holds changes nothing (an empty text in a NULL cell of a text
    // or binary field is the empty value), an invalid QVariant stores NULL. A text that does not
    // convert, or a record that can't be changed, returns false.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Writes a changed record, drops an unchanged new one, ends an edit.
    bool submit() override;
    // Drops every change to the current record; a new record goes away.
    void revert() override;
    // One blank record: before the current record (row must be it), or after the last one
    // (row == rowCount()).
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    // Deletes the current record (row must be it) in the database; a new record is dropped.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    void Reset();
    void OnRecordsInserted(int first, int count);
    void OnRecordsRemoved(int first, int count);
    void OnDataChanged(int record, int field);
    void OnCurrentChanged();
    TField* FieldAt(int column) const;
    QString FirstRowsText(int row, int column) const;
    bool InBuffer(int row) const;
    // Runs a change of the data set, keeping its failure for TakeError.
    template <typename Change>
    bool Try(Change&& change);

    QPointer<TDataSet> dataSet_;
    QList<QMetaObject::Connection> connections_;
    int rows_ = 1;
    int columns_ = 1;
    int markedRow_ = -1;
    TDataSet::FetchProgress fetchProgress_;
    std::exception_ptr error_;
    std::shared_ptr<const FirstRows> firstRows_;
};
