#pragma once

#include "FieldPool.h"

#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

// Where each record's value lies in a pool that values are appended to one after the other. A
// record appended right after the one before it costs 4 bytes: the low 32 bits of where its
// value ends (it starts where the one before ends); the records at which the end passed another
// multiple of 2^32 are listed apart, once for each multiple. A record whose value was replaced,
// or that was appended after values that are no record's own any more, keeps its span in a map.
class PoolSpans {
public:
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    std::size_t Count() const { return ends_.size(); }
    void Clear();

    // One record more, its value at [offset, offset + length) of the pool: after every value
    // given before, unless it is empty.
    void Append(std::size_t offset, std::size_t length)
    {
        if (length == 0)
            ends_.Push(quint32(end_));
        else if (offset == end_)
            PushEnd(offset + length);
        else
            AppendApart(offset, length);
    }
    // The record's value is now at [offset, offset + length), after every value given before
    // unless it is empty.
    void Set(std::size_t record, std::size_t offset, std::size_t length);

    Span At(std::size_t record) const
    {
        if (!apart_.empty()) {
            const auto found = apart_.find(quint32(record));
            if (found != apart_.end())
                return found->second;
        }
        return InRun(record);
    }

    // Bytes held, including spare capacity (the map's nodes as their size without the heap's
    // own overhead).
    std::size_t StoredBytes() const;
    void Squeeze();
    void MakePagesWith(PageMaker* maker) { ends_.MakePagesWith(maker); }

private:
    std::size_t End(std::size_t record) const
    {
        std::size_t end = ends_[record];
        if (!wraps_.empty())
            end += std::size_t(std::upper_bound(wraps_.begin(), wraps_.end(), quint32(record))
                               - wraps_.begin())
                   << 32;
        return end;
    }
    // The span the record has from the run of appended values.
    Span InRun(std::size_t record) const
    {
        const std::size_t start = record == 0 ? 0 : End(record - 1);
        return {start, End(record) - start};
    }
    void PushEnd(std::size_t end)
    {
        if ((end >> 32) != (end_ >> 32))
            AddWraps(ends_.size(), end);
        ends_.Push(quint32(end));
        end_ = end;
    }
    void AddWraps(std::size_t record, std::size_t end);
    void AppendApart(std::size_t offset, std::size_t length);

    FieldPool<quint32> ends_;
    std::vector<quint32> wraps_;  // sorted
    std::unordered_map<quint32, Span> apart_;
    std::size_t end_ = 0;  // where the last record's run span ends
};
