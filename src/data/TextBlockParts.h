#pragma once

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

class FieldColumn;

// One fetched block of a text column whose values are decoded before they are kept (UTF-8),
// stored by several storing threads at once, the rows cut into parts: each part's rows are
// decoded into a buffer of the part's own (Decode, side by side), and once every part has
// decoded, each copies its text to its place in the column's room (Place, side by side), the last
// one appending the records. The column then holds exactly what storing the rows one after the
// other would have made.
//
// For one block: Begin, then Decode(0 .. Parts() - 1) and Place(0 .. Parts() - 1), each once, on
// any threads, every Decode taken before any Place (a Place waits for the Decodes). A Decode
// that throws leaves the column as it was; the Places then do nothing.
class TextBlockParts {
public:
    // At most this many parts.
    static constexpr int kMaxParts = 8;
    // Fewer rows than this to a part are not worth a part of their own.
    static constexpr std::size_t kMinPartRows = 64;

    // A block of `rows` rows for `column` (a text kind), in at most `parts` parts; not shared
    // with any other work on the column until the last Place has returned.
    void Begin(FieldColumn& column, std::size_t rows, int parts);
    int Parts() const { return count_; }

    // The part's rows: decode(row, room) decodes the value of that row of the block into
    // room(units), which hands out room for `units` units (more room when asked again, what was
    // written before not kept), and returns its units, or -1 for NULL.
    template <class DecodeRow>
    void Decode(int part, DecodeRow&& decode)
    {
        Part& p = parts_[std::size_t(part)];
        p.units = 0;
        try {
            for (std::size_t row = p.from; row < p.to; ++row) {
                const qint64 units = decode(row, [&p](std::size_t room) {
                    if (p.text.size() < p.units + room)
                        p.text.resize(std::max(p.units + room, 2 * p.text.size()));
                    return p.text.data() + p.units;
                });
                units_[row] = units;
                if (units > 0)
                    p.units += std::size_t(units);
            }
        } catch (...) {
            // The Places must not wait for this part.
            Decoded(false);
            throw;
        }
        Decoded(true);
    }
    // Copies the part's text into the column; the last part appends the block's records.
    void Place(int part);

private:
    struct Part {
        std::size_t from = 0, to = 0;  // rows of the block
        std::vector<char16_t> text;  // kept from block to block: its pages stay made
        std::size_t units = 0;  // of text, decoded
        std::size_t offset = 0;  // in the room
    };
    enum State : int { Waiting, Ready, Failed };

    // After each Decode: the last one makes room for the whole block in the column, or marks the
    // block failed. May throw what making room throws (after marking the block failed).
    void Decoded(bool done);

    FieldColumn* column_ = nullptr;
    std::size_t rows_ = 0;
    int count_ = 0;  // parts of this block
    std::vector<Part> parts_;
    std::vector<qint64> units_;  // each row's, -1 for NULL
    char16_t* room_ = nullptr;
    std::atomic<int> decoding_{0};
    std::atomic<int> placing_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int> state_{Waiting};
};
