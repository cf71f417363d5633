/*
 * Takes a block from decoding to placing without a lock: Begin cuts the rows and resets the
 * counters, the last Decoded call turns the parts' unit counts into offsets and publishes the
 * outcome in state_, and the last Place appends the records.
 */
#include "TextBlockParts.h"

#include "values/FieldColumn.h"

#include <cstring>

void TextBlockParts::Begin(FieldColumn& column, std::size_t rows, int parts)
{
    column_ = &column;
    rows_ = rows;
    // 200 rows give at most 3 parts (200 / 64); under 64 rows the quotient is 0 and is raised to
    // 1.
    count_ = int(std::clamp<std::size_t>(
        std::min<std::size_t>(std::size_t(std::max(parts, 1)), rows / kMinPartRows), 1, kMaxParts));
    if (parts_.size() < std::size_t(count_))
        parts_.resize(std::size_t(count_));
    if (units_.size() < rows)
        units_.resize(rows);
    for (int i = 0; i < count_; ++i) {
        Part& part = parts_[std::size_t(i)];
        part.from = rows * std::size_t(i) / std::size_t(count_);
        part.to = rows * std::size_t(i + 1) / std::size_t(count_);
        part.units = part.offset = 0;
    }
    room_ = nullptr;
    decoding_.store(count_, std::memory_order_relaxed);
    placing_.store(count_, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    state_.store(Waiting, std::memory_order_relaxed);
}

void TextBlockParts::Decoded(bool done)
{
    if (!done)
        failed_.store(true, std::memory_order_relaxed);
    if (decoding_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The last part decoded: every part's text and units are here.
    State state = Failed;
    // Publishes on every way out, so that a TextRoom that throws still wakes the waiting Places,
    // with Failed.
    struct Publish {
        std::atomic<int>& to;
        const State& state;
        ~Publish()
        {
            to.store(state, std::memory_order_release);
            to.notify_all();
        }
    } publish{state_, state};
    if (failed_.load(std::memory_order_relaxed))
        return;
    std::size_t total = 0;
    for (int i = 0; i < count_; ++i) {
        Part& part = parts_[std::size_t(i)];
        // Units of 5, 0 and 7 give offsets 0, 5 and 5 and a total of 12.
        part.offset = total;
        total += part.units;
    }
    room_ = column_->TextRoom(total);
    state = Ready;
}

void TextBlockParts::Place(int part)
{
    int state;
    while ((state = state_.load(std::memory_order_acquire)) == Waiting)
        state_.wait(Waiting, std::memory_order_acquire);
    if (state == Failed)
        return;
    const Part& p = parts_[std::size_t(part)];
    if (p.units > 0)
        std::memcpy(room_ + p.offset, p.text.data(), p.units * sizeof(char16_t));
    // The acquire-release countdown makes the other parts' copies visible to the last one before
    // it appends.
    if (placing_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        column_->AppendWrittenTexts(units_.data(), rows_);
}
