#include "PoolSpans.h"

void PoolSpans::Clear()
{
    ends_.Clear();
    wraps_ = {};
    apart_ = {};
    end_ = 0;
}

void PoolSpans::AddWraps(std::size_t record, std::size_t end)
{
    wraps_.insert(wraps_.end(), (end >> 32) - (end_ >> 32), quint32(record));
}

void PoolSpans::AppendApart(std::size_t offset, std::size_t length)
{
    // Its end still goes into the run, so that the next value appended after it needs no entry.
    apart_[quint32(ends_.size())] = {offset, length};
    PushEnd(offset + length);
}

void PoolSpans::Set(std::size_t record, std::size_t offset, std::size_t length)
{
    const auto apart = apart_.find(quint32(record));
    const bool isApart = apart != apart_.end();
    if (length == 0) {
        if (InRun(record).length == 0) {
            if (isApart)
                apart_.erase(apart);
        } else if (isApart) {
            apart->second = {};
        } else {
            apart_[quint32(record)] = {};
        }
        return;
    }
    // An empty last record whose value is appended at once (an insert: a record appended empty,
    // then its values) continues the run.
    if (!isApart && record + 1 == ends_.size() && offset == end_ && InRun(record).length == 0) {
        if ((offset + length) >> 32 != end_ >> 32)
            AddWraps(record, offset + length);
        ends_[record] = quint32(offset + length);
        end_ = offset + length;
        return;
    }
    if (isApart)
        apart->second = {offset, length};
    else
        apart_[quint32(record)] = {offset, length};
}

std::size_t PoolSpans::StoredBytes() const
{
    using Node = std::pair<const quint32, Span>;
    const std::size_t apart = apart_.empty() ? 0
                                             : apart_.size() * (sizeof(void*) + sizeof(Node))
                                                   + apart_.bucket_count() * sizeof(void*);
    return ends_.capacity() * sizeof(quint32) + wraps_.capacity() * sizeof(quint32) + apart;
}

void PoolSpans::Squeeze()
{
    ends_.Squeeze();
    wraps_.shrink_to_fit();
    apart_.rehash(0);
}
