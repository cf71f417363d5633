/*
 * Keeps an opened result as columns of values addressed by slot, and steers a current record
 * through browse, edit and insert states. Positions, which callers and signals use, are turned
 * into slots through order_, so deleting or inserting changes that list and moves no stored value.
 * Typed values gather in a buffer beside storage. Post hands them to the subclass's InternalPost,
 * and only once that returns are the columns, the order and the state updated and signals sent.
 * Moving, inserting or appending first settles a pending edit or insert through CheckBrowseMode,
 * so one record at most is pending.
 */
#include "DataSet.h"

#include "odbc/wrapper/DatabaseError.h"
#include "values/FieldColumn.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Room for one element more that grows geometrically (reserve alone would grow by one).
template <class T>
void MakeRoomForOne(std::vector<T>& values)
{
    // An empty vector gets room for 16, and one full at 16 grows to 16 + 8 + 16 = 40. Afterwards a
    // single push_back needs no allocation and so can't fail halfway through a removal.
    if (values.size() == values.capacity())
        values.reserve(values.size() + values.size() / 2 + 16);
}

}  // namespace

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet() = default;

std::optional<FieldValue> TDataSet::ReadOnServer(const TField&, const QString&)
{
    return std::nullopt;
}

void TDataSet::Open()
{
    if (Active())
        return;
    // The state is still dsInactive here, so a failed open only has to drop the fields
    // InternalOpen may have added; the data set stays closed and can be opened again.
    try {
        InternalOpen();
    } catch (...) {
        fields_.clear();
        throw;
    }
    // A fresh result maps position p to slot p. Later inserts and deletes break that identity, so
    // positions must go through StorageRecord.
    const int slotCount = StorageSlots();
    order_.Clear();
    order_.Reserve(std::size_t(slotCount));
    for (int slot = 0; slot < slotCount; ++slot)
        order_.Push(quint32(slot));
    freeSlots_.clear();
    buffer_.assign(fields_.size(), FieldValue());
    bufferChanged_.assign(fields_.size(), false);
    insertPos_ = -1;
    unverified_.clear();
    state_ = TDataSetState::dsBrowse;
    const int count = StorageCount();
    recNo_ = count > 0 ? 0 : -1;
    bof_ = true;
    eof_ = count == 0;
    emit StateChanged();
    emit RecordChanged();
    emit AfterOpen();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // Listeners and InternalClose run while the state, fields and current record are still intact;
    // they are torn down only afterwards.
    emit BeforeClose();
    InternalClose();
    state_ = TDataSetState::dsInactive;
    recNo_ = -1;
    bof_ = eof_ = true;
    insertPos_ = -1;
    unverified_.clear();
    fields_.clear();
    order_.Clear();
    freeSlots_ = {};
    buffer_.clear();
    bufferChanged_.clear();
    emit StateChanged();
    emit AfterClose();
}

int TDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    return StorageCount() + (state_ == TDataSetState::dsInsert ? 1 : 0);
}

int TDataSet::StorageSlots() const
{
    return fields_.empty() ? 0 : fields_.front()->Column().Count();
}

// Counts the posted records, whereas StorageSlots also counts slots freed by deletes.
int TDataSet::StorageCount() const
{
    return int(order_.size());
}

int TDataSet::StorageRecord(int record) const
{
    // The record being inserted has a position but no slot yet, so positions after it are one too
    // high for order_. With an insert at position 2, position 2 gives -1 and position 3 reads
    // order_[2].
    if (state_ == TDataSetState::dsInsert && record >= insertPos_) {
        if (record == insertPos_)
            return -1;
        --record;
    }
    if (record < 0 || std::size_t(record) >= order_.size())
        throw std::out_of_range("TDataSet::StorageRecord");
    return int(order_[std::size_t(record)]);
}

std::size_t TDataSet::StoredBytes() const
{
    std::size_t bytes = (order_.capacity() + freeSlots_.capacity()) * sizeof(quint32);
    for (const auto& field : fields_)
        bytes += field->Column().StoredBytes();
    return bytes;
}

TField* TDataSet::FindField(const QString& name) const
{
    // Names match without regard to case, and the first field wins when a result has the same name
    // twice.
    for (const auto& field : fields_) {
        if (field->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* field = FindField(name);
    if (!field)
        throw EDatabaseError(QStringLiteral("フィールド %1 が見つかりません").arg(name));
    return field;
}

void TDataSet::CheckActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("データセットが開かれていません"));
}

void TDataSet::CheckCanModify() const
{
    if (CanModify())
        return;
    const QString reason = ReadOnlyReason();
    throw EDatabaseError(reason.isEmpty() ? QStringLiteral("データセットは読み取り専用です")
                                          : reason);
}

void TDataSet::CheckAllowed(Change change, int field) const
{
    if (const QString reason = ChangeRefusal(change, field); !reason.isEmpty())
        throw EDatabaseError(reason);
}

QString TDataSet::RecordReadOnlyReason(int record) const
{
    if (!Active() || record < 0 || record >= RecordCount())
        return {};
    // A record still being inserted gives -1 and is never refused here. The binary search relies
    // on unverified_ staying sorted, which Post keeps by inserting at the lower bound.
    const int stored = StorageRecord(record);
    if (stored < 0 || !std::binary_search(unverified_.begin(), unverified_.end(), stored))
        return {};
    return QStringLiteral("書き込んだ行をデータベースから正確に読み直せないため、開き直すまで"
                          "このレコードは変更できません");
}

void TDataSet::ClearBuffer()
{
    std::fill(buffer_.begin(), buffer_.end(), FieldValue());
    std::fill(bufferChanged_.begin(), bufferChanged_.end(), false);
}

bool TDataSet::Modified() const
{
    // Tells whether a value was set, not whether it differs: setting a field to the value it
    // already had counts as a change and makes Post write.
    return std::find(bufferChanged_.begin(), bufferChanged_.end(), true) != bufferChanged_.end();
}

// ---- moving

void TDataSet::GoTo(int record)
{
    if (record == recNo_)
        return;
    recNo_ = record;
    emit RecordChanged();
}

int TDataSet::LeaveRecord(int target)
{
    // Both facts are taken before CheckBrowseMode, since cancelling resets insertPos_ and the
    // state. With an untouched insert at position 2, a target of 3 becomes 2, the same record's
    // place once the blank one is gone. A modified insert is posted and keeps its position, so
    // nothing shifts.
    const bool droppingInsert = state_ == TDataSetState::dsInsert && !Modified();
    const int insertedAt = insertPos_;
    CheckBrowseMode();
    if (droppingInsert && target > insertedAt)
        --target;
    return target;
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (!Editing())
        return;
    if (Modified())
        Post();
    else
        Cancel();
}

void TDataSet::First()
{
    LeaveRecord(0);
    const int count = RecordCount();
    // The flags are set before GoTo so that a RecordChanged handler already reads the new ones.
    bof_ = true;
    eof_ = count == 0;
    GoTo(count > 0 ? 0 : -1);
}

void TDataSet::Last()
{
    LeaveRecord(0);
    const int count = RecordCount();
    eof_ = true;
    bof_ = count == 0;
    GoTo(count - 1);
}

void TDataSet::Next()
{
    MoveBy(1);
}

int TDataSet::MoveBy(int distance)
{
    CheckActive();
    const int from = recNo_;
    const int target = LeaveRecord(from + distance);
    const int count = RecordCount();
    if (count == 0) {
        bof_ = eof_ = true;
        GoTo(-1);
        return 0;
    }
    // Eof and Bof are raised only by trying to go past an end, not by landing on the last or first
    // record. With 10 records, MoveBy(5) from position 8 aims at 13, lands on 9, sets Eof and
    // returns 5 - (13 - 9) = 1, the distance really moved.
    const int landed = std::clamp(target, 0, count - 1);
    if (distance > 0) {
        eof_ = target > count - 1;
        bof_ = false;
    } else if (distance < 0) {
        bof_ = target < 0;
        eof_ = false;
    }
    GoTo(landed);
    return distance - (target - landed);
}

void TDataSet::SetRecNo(int record)
{
    CheckActive();
    if (record == recNo_)
        return;
    MoveBy(record - recNo_);
}

// ---- changing

void TDataSet::Edit()
{
    CheckActive();
    if (Editing())
        return;
    CheckCanModify();
    if (StorageCount() == 0) {
        Append();
        return;
    }
    if (const QString reason = RecordReadOnlyReason(recNo_); !reason.isEmpty())
        throw EDatabaseError(reason);
    CheckAllowed(Change::Update);
    // The buffer starts blank rather than as a copy of the record; BufferValue reads storage for
    // fields not set, and the flags show which fields were typed.
    ClearBuffer();
    state_ = TDataSetState::dsEdit;
    emit StateChanged();
}

void TDataSet::Insert()
{
    CheckActive();
    CheckCanModify();
    // Refusals come before LeaveRecord, so an insert that isn't allowed doesn't post or drop the
    // pending record first.
    CheckAllowed(Change::Insert);
    // The new record goes where the current one is once any insert being left is gone.
    const int position = LeaveRecord(recNo_);
    // An empty data set has position -1, and its first record goes to 0.
    BeginInsert(std::max(position, 0));
    bof_ = eof_ = false;
}

void TDataSet::Append()
{
    CheckActive();
    CheckCanModify();
    CheckAllowed(Change::Insert);
    // Must precede StorageCount(): posting a pending insert adds a record, and the new one has to
    // go after it.
    CheckBrowseMode();
    BeginInsert(StorageCount());
    bof_ = false;
    eof_ = true;
}

void TDataSet::BeginInsert(int position)
{
    ClearBuffer();
    insertPos_ = position;
    state_ = TDataSetState::dsInsert;
    // State and position are set before the signals, so handlers find RecordCount already
    // including the new record.
    recNo_ = position;
    emit RecordsInserted(position, 1);
    emit StateChanged();
    emit RecordChanged();
}

void TDataSet::AfterRemoval(int position)
{
    ClearBuffer();
    state_ = TDataSetState::dsBrowse;
    const int count = StorageCount();
    // Deleting position 4 of 5 leaves 4 records and puts the current record at 3; deleting
    // position 1 stays at 1, where the next record now stands.
    recNo_ = count > 0 ? std::min(position, count - 1) : -1;
    bof_ = eof_ = count == 0;
    emit RecordsRemoved(position, 1);
}

void TDataSet::Post()
{
    CheckActive();
    if (state_ == TDataSetState::dsEdit) {
        if (!Modified()) {
            state_ = TDataSetState::dsBrowse;
            emit StateChanged();
            return;
        }
        const int record = StorageRecord(recNo_);
        // Cleared before the call because InternalPost itself fills these in; otherwise results of
        // an earlier write would be taken for this one's.
        postUnverified_ = false;
        writeNotice_.clear();
        gone_.clear();
        // If this throws, storage, buffer and state are untouched, so the user can correct the
        // typed values and post again.
        const std::vector<FieldValue> stored = InternalPost(record);
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // The row the database gave back wins over the typed values. When InternalPost returns
            // nothing, only the fields that were set are copied.
            if (i < stored.size())
                fields_[i]->Column().Set(record, stored[i]);
            else if (bufferChanged_[i])
                fields_[i]->Column().Set(record, buffer_[i]);
        }
        const auto at = std::lower_bound(unverified_.begin(), unverified_.end(), record);
        if (postUnverified_ && (at == unverified_.end() || *at != record))
            unverified_.insert(at, record);
    } else if (state_ == TDataSetState::dsInsert) {
        postUnverified_ = false;
        writeNotice_.clear();
        gone_.clear();
        // Gets a position, not a slot as in an edit, because the record has no slot until the
        // write succeeded.
        const std::vector<FieldValue> stored = InternalPost(insertPos_);
        // The new record takes a slot a deleted one left, or one more at the end: no other
        // record's values move, only its place in the order.
        const bool reuse = !freeSlots_.empty();
        const quint32 slot = reuse ? freeSlots_.back() : quint32(StorageSlots());
        // Each column takes a value, NULL for a field neither returned nor set; otherwise the
        // columns would differ in length and slots would no longer line up.
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const FieldValue& value = i < stored.size()   ? stored[i]
                                      : bufferChanged_[i] ? buffer_[i]
                                                          : FieldValue();
            if (reuse)
                fields_[i]->Column().Set(int(slot), value);
            else
                fields_[i]->Column().Append(value);
        }
        if (reuse)
            freeSlots_.pop_back();
        order_.Insert(std::size_t(insertPos_), slot);
        if (postUnverified_)
            unverified_.insert(std::lower_bound(unverified_.begin(), unverified_.end(), int(slot)),
                               int(slot));
        insertPos_ = -1;
    } else {
        return;
    }
    ClearBuffer();
    state_ = TDataSetState::dsBrowse;
    emit DataChanged(recNo_, -1);
    emit StateChanged();
    // Runs after the posted record's own signals, because it can shift recNo_, which DataChanged
    // has just reported.
    RemoveGone();
    emit WriteNoticed(writeNotice_);
}

void TDataSet::RemoveGone()
{
    const std::vector<int> gone = std::exchange(gone_, {});
    for (int slot : gone) {
        int position = -1;
        // order_ leads only from position to slot, so the way back is a search. A slot not found,
        // such as one listed twice, has already left and is skipped.
        for (int p = 0; p < StorageCount(); ++p) {
            if (int(order_[std::size_t(p)]) == slot) {
                position = p;
                break;
            }
        }
        if (position < 0)
            continue;
        MakeRoomForOne(freeSlots_);
        for (const auto& field : fields_)
            field->Column().Set(slot, FieldValue());
        freeSlots_.push_back(quint32(slot));
        order_.Erase(std::size_t(position));
        // Removing position 1 while the current record is at 4 moves it to 3, so recNo_ keeps
        // pointing at the same record.
        if (position < recNo_)
            --recNo_;
        const int count = StorageCount();
        recNo_ = count > 0 ? std::min(recNo_, count - 1) : -1;
        bof_ = eof_ = count == 0;
        emit RecordsRemoved(position, 1);
    }
}

void TDataSet::Cancel()
{
    CheckActive();
    if (state_ == TDataSetState::dsEdit) {
        const bool wasModified = Modified();
        ClearBuffer();
        state_ = TDataSetState::dsBrowse;
        if (wasModified)
            emit DataChanged(recNo_, -1);
        emit StateChanged();
    } else if (state_ == TDataSetState::dsInsert) {
        const int position = insertPos_;
        insertPos_ = -1;
        AfterRemoval(position);
        emit StateChanged();
        emit RecordChanged();
    }
}

void TDataSet::Delete()
{
    CheckActive();
    // An inserted record isn't in the database yet, so deleting it is just cancelling it.
    if (state_ == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (StorageCount() == 0 || recNo_ < 0)
        throw EDatabaseError(QStringLiteral("削除するレコードがありません"));
    CheckCanModify();
    const int position = recNo_;
    if (const QString reason = RecordReadOnlyReason(position); !reason.isEmpty())
        throw EDatabaseError(reason);
    CheckAllowed(Change::Delete);
    const int record = StorageRecord(position);
    writeNotice_.clear();
    gone_.clear();
    // The database goes first: if it refuses, the exception leaves the record in storage and in
    // the order.
    InternalDelete(record);
    // The slot keeps NULLs until an insert takes it again.
    MakeRoomForOne(freeSlots_);
    for (const auto& field : fields_)
        field->Column().Set(record, FieldValue());
    freeSlots_.push_back(quint32(record));
    order_.Erase(std::size_t(position));
    // Taken before AfterRemoval, which returns to browse. Deleting a record in edit drops its
    // typed values, and only then did the state change.
    const bool wasEditing = state_ == TDataSetState::dsEdit;
    AfterRemoval(position);
    if (wasEditing)
        emit StateChanged();
    emit RecordChanged();
    RemoveGone();
    emit WriteNoticed(writeNotice_);
}

// ---- the record buffer

bool TDataSet::FieldModified(int field) const
{
    return Editing() && bufferChanged_.at(std::size_t(field));
}

FieldValue TDataSet::BufferValue(int field) const
{
    if (FieldModified(field))
        return buffer_[std::size_t(field)];
    // A new record has no stored values to fall back on, and StorageRecord would give -1 for it.
    if (state_ == TDataSetState::dsInsert || recNo_ < 0)
        return FieldValue();
    return fields_.at(std::size_t(field))->Column().Get(StorageRecord(recNo_));
}

void TDataSet::SetBufferValue(int field, const FieldValue& value)
{
    if (!Editing())
        throw EDatabaseError(QStringLiteral("データセットが編集状態ではありません"));
    // Edit and Insert asked about the record as a whole; here the account's right to this one
    // field is checked, before anything is buffered.
    CheckAllowed(state_ == TDataSetState::dsInsert ? Change::Insert : Change::Update, field);
    // The checked access throws on a bad index, which also keeps the unchecked one below in range,
    // as both vectors have one entry per field.
    buffer_.at(std::size_t(field)) = value;
    bufferChanged_[std::size_t(field)] = true;
    emit DataChanged(recNo_, field);
}
