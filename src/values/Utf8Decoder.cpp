/*
 * Decodes UTF-8 into UTF-16 in two stages. A strict decoder, with or without SSE2, handles
 * well-formed input and gives up at the first bad sequence; Qt's decoder then starts again from
 * the first byte and overwrites what was written. Both must therefore agree on all well-formed
 * text, a leading U+FEFF included. Within the strict decoder, wide steps take the common shapes
 * and leave whatever they can't settle to narrower loops, down to one sequence at a time.
 */
#include "Utf8Decoder.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Each sequence of n bytes gives at most n units, so the output never runs ahead of the input:
// while 16 bytes are left to read, 16 units may be written, whatever they turn out to be.
template <bool Vector>
bool WellFormed(const unsigned char* in, std::size_t bytes, char16_t* out, std::size_t& units)
{
    const unsigned char* const end = in + bytes;
    char16_t* o = out;
    // Each round copies ASCII, then takes a run of sequences of one length; it either moves
    // forward or returns false, so the loop ends.
    while (in < end) {
        if constexpr (Vector) {
#ifdef __SSE2__
            const __m128i zero = _mm_setzero_si128();
            while (end - in >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                // Interleaving with zero bytes widens ASCII to 16-bit units. All 16 are stored
                // before the check; units made from other bytes are overwritten later or lie past
                // the final count.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
                // One bit per byte, set where the byte is 0x80 or more. With three letters before
                // a lead byte, the lowest set bit is 3, so input and output both advance by 3.
                const unsigned high = unsigned(_mm_movemask_epi8(v));
                if (high != 0) {
                    // The ASCII before the first other byte is written already.
                    const int ascii = std::countr_zero(high);
                    in += ascii;
                    o += ascii;
                    break;
                }
                in += 16;
                o += 16;
            }
#endif
        }
        // Also picks up what the vector loop left when fewer than 16 bytes remain.
        while (end - in >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            for (int i = 0; i < 8; ++i)
                o[i] = char16_t(in[i]);
            in += 8;
            o += 8;
        }
        while (in < end && *in < 0x80)
            *o++ = char16_t(*in++);
        if (in == end)
            break;

        // Runs of sequences of one length (CJK text is mostly three-byte ones, European text
        // two-byte ones): each is checked by the code point it makes.
        unsigned c = *in;
        if ((c & 0xF0) == 0xE0) {
            if constexpr (Vector) {
#ifdef __SSE2__
                // Five at a time while sixteen bytes are left, checked by their bit patterns and,
                // with no E0 or ED lead (whose second byte has a narrower range), complete.
                const __m128i mask =
                    _mm_setr_epi8(char(0xF0), char(0xC0), char(0xC0), char(0xF0), char(0xC0),
                                  char(0xC0), char(0xF0), char(0xC0), char(0xC0), char(0xF0),
                                  char(0xC0), char(0xC0), char(0xF0), char(0xC0), char(0xC0), 0);
                const __m128i pattern =
                    _mm_setr_epi8(char(0xE0), char(0x80), char(0x80), char(0xE0), char(0x80),
                                  char(0x80), char(0xE0), char(0x80), char(0x80), char(0xE0),
                                  char(0x80), char(0x80), char(0xE0), char(0x80), char(0x80), 0);
                // Byte 15 has mask and pattern 0, so it always matches: it belongs to the next
                // round.
                constexpr unsigned leads = 0x1249;  // bytes 0, 3, 6, 9 and 12
                while (end - in >= 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                    const unsigned shaped = unsigned(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), pattern)));
                    const unsigned narrow = unsigned(_mm_movemask_epi8(
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE0))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xED))))));
                    // Leaving here is no verdict: after E0 the sequence may be overlong and after
                    // ED a surrogate, so the loops below check the code point. The leads mask
                    // keeps an E0 or ED in byte 15 from stopping this round.
                    if (shaped != 0xFFFF || (narrow & leads) != 0)
                        break;
                    std::uint64_t low = 0;
                    std::uint64_t high = 0;
                    std::memcpy(&low, in, sizeof low);
                    std::memcpy(&high, in + 8, sizeof high);
                    // The first byte is the lowest of the word. E3 81 82 loads as 0x8281E3 and
                    // gives 0x3000 + 0x40 + 0x02 = U+3042.
                    const auto point = [](std::uint64_t w) {
                        return char16_t(((w & 0x0F) << 12) | ((w & 0x3F00) >> 2)
                                        | ((w >> 16) & 0x3F));
                    };
                    o[0] = point(low);
                    o[1] = point(low >> 24);
                    // The third sequence straddles the two words: bytes 6 and 7 come from low,
                    // byte 8 from high.
                    o[2] = point((low >> 48) | (high << 16));
                    o[3] = point(high >> 8);
                    o[4] = point(high >> 32);
                    o += 5;
                    in += 15;
                }
#endif
            }
            // Two at a time while eight bytes are left, by their bit patterns.
            while (end - in >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, in, sizeof word);
                // The masks and shifts below expect the first byte in the lowest place.
                if constexpr (std::endian::native == std::endian::big)
                    word = __builtin_bswap64(word);
                // Covers six bytes; the top two of the word are ignored and read again in the next
                // step.
                if ((word & 0xC0C0F0C0C0F0ULL) != 0x8080E08080E0ULL)
                    break;
                const unsigned u0 = unsigned(((word & 0x0F) << 12) | ((word & 0x3F00) >> 2)
                                             | ((word >> 16) & 0x3F));
                const unsigned u1 = unsigned(((word >> 12) & 0xF000) | ((word >> 26) & 0xFC0)
                                             | ((word >> 40) & 0x3F));
                // Below 0x800 the form is overlong; 0xD800 to 0xDFFF are surrogates, as ED A0 80
                // would give 0xD800. The byte shapes already matched, so this is final.
                if (u0 < 0x800 || (u0 & 0xF800) == 0xD800 || u1 < 0x800 || (u1 & 0xF800) == 0xD800)
                    return false;
                o[0] = char16_t(u0);
                o[1] = char16_t(u1);
                o += 2;
                in += 6;
            }
            // Takes the tail, and any sequence the wider loops stopped at. A lead of another
            // length ends the run and goes back to the outer loop.
            while (in < end && ((c = *in) & 0xF0) == 0xE0) {
                // The length is tested first, so that a sequence cut off at the end is refused
                // without reading past it.
                if (end - in < 3 || !Continuation(in[1]) || !Continuation(in[2]))
                    return false;
                const unsigned u =
                    ((c & 0x0F) << 12) | (unsigned(in[1] & 0x3F) << 6) | unsigned(in[2] & 0x3F);
                if (u < 0x800 || (u & 0xF800) == 0xD800)
                    return false;
                *o++ = char16_t(u);
                in += 3;
            }
        } else if ((c & 0xE0) == 0xC0) {
            do {
                if (end - in < 2 || !Continuation(in[1]))
                    return false;
                const unsigned u = ((c & 0x1F) << 6) | unsigned(in[1] & 0x3F);
                // Leads C0 and C1 end here: C1 BF would make 0x7F, which needs one byte.
                if (u < 0x80)
                    return false;
                *o++ = char16_t(u);
                in += 2;
            } while (in < end && ((c = *in) & 0xE0) == 0xC0);
        } else if ((c & 0xF8) == 0xF0) {
            if (end - in < 4 || !Continuation(in[1]) || !Continuation(in[2])
                || !Continuation(in[3]))
                return false;
            const char32_t u = (char32_t(c & 0x07) << 18) | (char32_t(in[1] & 0x3F) << 12)
                               | (char32_t(in[2] & 0x3F) << 6) | char32_t(in[3] & 0x3F);
            // Refuses overlong forms and, with the upper bound, leads F5 to F7, which the lead
            // test lets through. A valid F0 9F 98 80 is U+1F600: less 0x10000 it is 0xF600, giving
            // the pair D83D DE00.
            if (u < 0x10000 || u > 0x10FFFF)
                return false;
            *o++ = char16_t(0xD800 + ((u - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
            in += 4;
        } else {
            return false;  // a continuation byte without its lead, or 0xF8 and above
        }
    }
    // Set only on success; after false the caller's count is unchanged, though the output may be
    // partly written.
    units = std::size_t(o - out);
    return true;
}

#ifdef __SSE2__
constexpr bool kVector = true;
#else
constexpr bool kVector = false;
#endif

// Stateless, so a sequence cut off at the end is dealt with at once, not held for a next call.
// ConvertInitialBom keeps a leading U+FEFF, as the strict decoder does.
QStringDecoder QtDecoder()
{
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                    | QStringDecoder::Flag::ConvertInitialBom);
}

}  // namespace

bool Utf8Decoder::DecodeWellFormed(const char* data, std::size_t bytes, char16_t* out,
                                   std::size_t& units)
{
    return WellFormed<kVector>(reinterpret_cast<const unsigned char*>(data), bytes, out, units);
}

bool Utf8Decoder::DecodeWellFormedPortable(const char* data, std::size_t bytes, char16_t* out,
                                           std::size_t& units)
{
    return WellFormed<false>(reinterpret_cast<const unsigned char*>(data), bytes, out, units);
}

std::size_t Utf8Decoder::RoomFor(std::size_t bytes)
{
    // The strict decoder needs one unit per byte whatever Qt asks for, hence the larger of the
    // two.
    return std::max(bytes, std::size_t(QtDecoder().requiredSpace(qsizetype(bytes))));
}

std::size_t Utf8Decoder::Decode(const char* data, std::size_t bytes, char16_t* out)
{
    // Both attempts get the same buffer, so it must have the larger room from the start.
    return DecodeInto(data, bytes, [out](std::size_t) { return out; });
}

std::size_t Utf8Decoder::DecodeByQt(const char* data, std::size_t bytes, char16_t* out)
{
    QStringDecoder decoder = QtDecoder();
    QChar* const begin = reinterpret_cast<QChar*>(out);
    // Returns the end of what it wrote, from which the count follows.
    const QChar* const end = decoder.appendToBuffer(begin, QByteArrayView(data, qsizetype(bytes)));
    return std::size_t(end - begin);
}
