#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Field.h"
#include "RecordBuffer.h"
#include "values/FieldPool.h"
#include "values/FieldValue.h"

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// A client-side set of records with a current record, in the manner of the platform's data sets:
// records live in the fields' column storage; the record being edited or inserted holds its typed
// values in a buffer until Post writes them through the subclass and then into storage.
class TDataSet : public QObject, public RecordBuffer {
    Q_OBJECT
public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    bool Active() const { return state_ != TDataSetState::dsInactive; }
    void Open();
    // Drops any change not posted. Closing a closed data set does nothing.
    void Close();
    TDataSetState State() const { return state_; }
    // Whether the current record is being edited or inserted.
    bool Editing() const override
    {
        return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    }

    // Records, counting a record being inserted and not yet posted.
    int RecordCount() const;
    // Number of the current record, 0-based; -1 when there are none.
    int RecNo() const { return recNo_; }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // Moving to another record first posts a modified record (a failing post throws and the move
    // does not happen) and drops an unmodified inserted one, as CheckBrowseMode does. Positions
    // given to MoveBy and SetRecNo count the records as they were before the move: when an
    // unmodified insert is dropped, the move lands on the record that was shown there.
    void First();
    void Last();
    void Next();
    int MoveBy(int distance);
    void SetRecNo(int record);
    // Post if modified, drop an unmodified insert, otherwise return to browse.
    void CheckBrowseMode();

    int FieldCount() const { return int(fields_.size()); }
    TField* Fields(int index) const { return fields_.at(std::size_t(index)).get(); }
    TField* FindField(const QString& name) const;
    TField* FieldByName(const QString& name) const;  // throws EDatabaseError when missing

    // Called on the database thread while Open reads a result, after each block of rows, with
    // the rows read so far.
    // Returning false stops the reading: the cursor is closed and Open throws EDatabaseError.
    using FetchProgress = std::function<bool(qint64 rowsRead)>;
    const FetchProgress& OnFetchProgress() const { return fetchProgress_; }
    void SetOnFetchProgress(FetchProgress progress) { fetchProgress_ = std::move(progress); }

    // The value of a typed text that the value model can't read, as the server reads it into the
    // field's type; nothing where the server is not asked. Throws EDatabaseError with the
    // server's reason where the server refuses the text.
    std::optional<FieldValue> ReadOnServer(const TField& field, const QString& text) override;

    // Whether records can be changed, and if not why (a short message for the user).
    virtual bool CanModify() const { return Active(); }
    virtual QString ReadOnlyReason() const { return {}; }
    // Why the record at `record` (a position, as RecNo counts) can't be changed although the
    // data set can: it was written and could not be read back exactly. Empty when it can.
    QString RecordReadOnlyReason(int record) const;
    // What the account may not do where the data set can change records: why no record can be
    // updated, inserted or deleted (field -1), or why this field can't be updated or given in a
    // new record. Empty where it may.
    enum class Change { Update, Insert, Delete };
    virtual QString ChangeRefusal(Change change, int field = -1) const
    {
        (void)change;
        (void)field;
        return {};
    }

    // Edit state on the current record; throws with ReadOnlyReason() when it can't be changed,
    // and with ChangeRefusal() when no field of it may be updated.
    // On an empty data set Edit appends, as the platform's does.
    void Edit();
    // A blank record before the current one (Insert) or after the last one (Append).
    void Insert();
    void Append();
    // Writes the edited or inserted record through InternalPost, then into storage. A failure
    // throws and leaves the record in its state with the typed values.
    void Post();
    // Drops every change to the record; an inserted record disappears.
    void Cancel();
    // Deletes the current record through InternalDelete; a failure throws and leaves it in place.
    void Delete();
    // Whether the record in edit or insert holds a value that was set since Edit or Insert.
    bool Modified() const;
    // What the database did otherwise than written, in the last Post or Delete that succeeded
    // (columns it stored other values in, other rows it removed); empty if nothing.
    const QString& WriteNotice() const { return writeNotice_; }

    // For fields: the current record's value, with what was set since Edit or Insert. A field
    // not set reads the stored value, or NULL on a record being inserted or when there is none.
    FieldValue BufferValue(int field) const override;
    void SetBufferValue(int field, const FieldValue& value) override;
    // Whether the field was set since Edit or Insert.
    bool FieldModified(int field) const;
    // The storage slot of the record at position `record`, which TField's record accessors take;
    // -1 for the record being inserted. A freshly opened result holds each record in the slot of
    // its position; an insert or a delete moves no other record's slot.
    int StorageRecord(int record) const;
    // Bytes held for the records: every column's and the order of the slots.
    std::size_t StoredBytes() const;

signals:
    void AfterOpen();
    void BeforeClose();
    void AfterClose();
    void StateChanged();
    // The current record is another one: RecNo changed, or a record was inserted, appended or
    // removed at the current position.
    void RecordChanged();
    // A record's values changed (a typed value, a post, a cancel).
    void DataChanged(int record, int field);  // field -1: every field
    void RecordsInserted(int first, int count);
    void RecordsRemoved(int first, int count);
    // After every Post or Delete that succeeded, with its WriteNotice (empty where the database
    // did what was written), for the user.
    void WriteNoticed(const QString& text);

protected:
    // Called by Open; runs the command and fills the fields and their storage.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // Write the buffer (state dsEdit: an update of the record in storage slot `record`; dsInsert:
    // a new row, `record` being the position it goes to)
    // to the database. Throw on failure; storage is changed by TDataSet only after success.
    // Gives back the row as the database now holds it, a value for every field, or nothing
    // when the typed values are what it holds.
    virtual std::vector<FieldValue> InternalPost(int record) = 0;
    virtual void InternalDelete(int record) = 0;  // the record in storage slot `record`
    // From InternalPost: the row was written but could not be read back exactly, so the record
    // shows what was typed and is read-only until the data set is opened again.
    void MarkPostUnverified() { postUnverified_ = true; }
    // From InternalPost and InternalDelete: what the database did otherwise than written.
    void SetWriteNotice(const QString& text) { writeNotice_ = text; }
    // From InternalPost and InternalDelete: storage records, besides the one written, whose rows
    // the database removed with it; they leave the data set once the write is done.
    void SetGoneRecords(std::vector<int> records) { gone_ = std::move(records); }

    std::vector<std::unique_ptr<TField>>& FieldList() { return fields_; }

private:
    void CheckActive() const;
    // Throws with ReadOnlyReason() unless records can be changed.
    void CheckCanModify() const;
    // Throws with ChangeRefusal() where the account may not make the change.
    void CheckAllowed(Change change, int field = -1) const;
    int StorageCount() const;
    int StorageSlots() const;  // slots in the columns, free ones included
    void ClearBuffer();
    // Leaves edit or insert state as CheckBrowseMode does and gives back where the position
    // `target`, counted before, is afterwards (an unmodified insert that is dropped takes its
    // position with it).
    int LeaveRecord(int target);
    void GoTo(int record);
    void BeginInsert(int position);
    // Back to browse after the record at `position` went away (a cancelled insert, a delete),
    // on the record that now stands there or the last one.
    void AfterRemoval(int position);
    // Takes the records of SetGoneRecords out of the data set.
    void RemoveGone();

    TDataSetState state_ = TDataSetState::dsInactive;
    int recNo_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<FieldValue> buffer_;  // the current record while editing or inserting
    std::vector<bool> bufferChanged_;
    int insertPos_ = -1;  // position of the record being inserted
    FieldPool<quint32> order_;  // the slot of each stored record, in the records' order
    std::vector<quint32> freeSlots_;  // slots of deleted records, NULL in every column
    std::vector<int> unverified_;  // slots written and not read back, in order
    bool postUnverified_ = false;
    QString writeNotice_;
    std::vector<int> gone_;
    FetchProgress fetchProgress_;
};
