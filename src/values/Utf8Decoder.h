#pragma once

#include <cstddef>

// UTF-8 from a driver as UTF-16, exactly as Qt's decoder makes it (stateless, a leading U+FEFF
// kept as text, each ill-formed sequence as its replacement characters), written straight into
// the caller's room. Well-formed text takes a fast path; anything else goes to Qt's decoder.
class Utf8Decoder {
public:
    // Well-formed UTF-8 into `out`, which has room for `bytes` units and may be written all
    // through; false at the first sequence that is not well-formed (an overlong form, a
    // surrogate, more than U+10FFFF, a stray or missing continuation byte).
    static bool DecodeWellFormed(const char* data, std::size_t bytes, char16_t* out,
                                 std::size_t& units);
    // The same without vector instructions, as a build without them runs it.
    static bool DecodeWellFormedPortable(const char* data, std::size_t bytes, char16_t* out,
                                         std::size_t& units);
    // The room Decode may need for any `bytes` bytes (no less than `bytes`).
    static std::size_t RoomFor(std::size_t bytes);
    // Any bytes into `out` (room for RoomFor(bytes) units); the units written.
    static std::size_t Decode(const char* data, std::size_t bytes, char16_t* out);

    // Any bytes into the room that room(units) hands out: first `bytes` units, and only for
    // ill-formed text RoomFor(bytes). The units written.
    template <class Room>
    static std::size_t DecodeInto(const char* data, std::size_t bytes, Room&& room)
    {
        std::size_t units = 0;
        if (DecodeWellFormed(data, bytes, room(bytes), units))
            return units;
        return DecodeByQt(data, bytes, room(RoomFor(bytes)));
    }

private:
    static std::size_t DecodeByQt(const char* data, std::size_t bytes, char16_t* out);
};
