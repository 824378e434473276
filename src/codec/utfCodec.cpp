/*
 * Converts between UTF-8 and UTF-16 and tests text for pure ASCII. utf8ToUtf16 sizes its output to
 * the input length, enough because every input byte yields at most one UTF-16 unit, then copies
 * ASCII runs in blocks of sixteen bytes (with SSE2) or eight, takes common three-byte characters
 * on a fast path, decodes the rest with range checks, and trims the output to what was written.
 * utf16ToUtf8 presizes three bytes per unit, since a single unit needs at most three and a
 * surrogate pair four for two units. Both write through a raw pointer into the presized string.
 */
#include "codec/utfCodec.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qingtong::codec {

bool isAscii(std::string_view bytes)
{
    // Eight bytes at a time: any byte with its high bit set ends the answer.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    std::size_t i = 0;
    // memcpy loads eight bytes without an unaligned read; the 0x80 mask tests all eight high bits
    // at once.
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, b + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    // The tail of fewer than eight bytes is checked one by one.
    for (; i < length; ++i)
        if (b[i] >= 0x80)
            return false;
    return true;
}

bool isAscii(std::u16string_view units)
{
    for (char16_t u : units)
        if (u >= 0x80)
            return false;
    return true;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    utf8ToUtf16(utf8, out);
    return out;
}

void utf8ToUtf16(std::string_view utf8, std::u16string& out)
{
    const std::size_t length = utf8.size();
    // Upper bound: "中" is three bytes for one unit, and a four-byte character gives two units.
    out.resize(length);
    char16_t* dst = out.data();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0;
    while (i < length) {
        // ASCII runs are the common case: sixteen bytes at a time.
#if defined(__SSE2__)
        while (i + 16 <= length) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(block) != 0)
                break;
            __m128i zero = _mm_setzero_si128();
            // Interleaving each byte with a zero byte widens it to a little-endian char16_t, eight
            // per store.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(block, zero));
            dst += 16;
            i += 16;
        }
#endif
        // Also picks up what the SSE2 loop left, and is the only block copy without SSE2.
        while (i + 8 <= length) {
            std::uint64_t block;
            std::memcpy(&block, s + i, 8);
            if (block & 0x8080808080808080ull)
                break;
            for (int k = 0; k < 8; ++k)
                *dst++ = s[i + k];
            i += 8;
        }
        if (i >= length)
            break;
        unsigned c = s[i];
        if (c < 0x80) {
            *dst++ = static_cast<char16_t>(c);
            ++i;
            continue;
        }
        // Three-byte characters (most CJK text) whose lead byte needs no range check.
        if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < length && (s[i + 1] & 0xC0) == 0x80
            && (s[i + 2] & 0xC0) == 0x80) {
            *dst++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            // E0 and ED are left out because their second byte has a narrower range. Example: E4
            // B8 AD gives (4 << 12) | (0x38 << 6) | 0x2D = U+4E2D.
            i += 3;
            continue;
        }
        // Lead bytes C0, C1, F5..FF and stray continuation bytes 80..BF have no branch and become
        // one U+FFFD each.
        unsigned need = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; }
        else { *dst++ = kReplacementCharacter; ++i; continue; }
        std::size_t j = 1;
        for (; j <= need && i + j < length; ++j) {
            unsigned cc = s[i + j];
            if ((cc & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (cc & 0x3F);
            // Reject overlong forms, surrogates and values past U+10FFFF as early as they show.
            if (j == 1) {
                // Second-byte limits: E0 needs A0 or more (else overlong), ED at most 9F (else a
                // surrogate), F0 at least 90 (overlong), F4 at most 8F (past U+10FFFF).
                if ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) || (c == 0xF0 && cc < 0x90)
                    || (c == 0xF4 && cc > 0x8F))
                    break;
            }
        }
        // i += j skips the lead and the continuations taken, so the breaking byte is read again as
        // a new start: E4 B8 41 gives one U+FFFD and then "A".
        if (j <= need) { // truncated or broken sequence: one replacement for the bytes taken
            *dst++ = kReplacementCharacter;
            i += j;
            continue;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *dst++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *dst++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *dst++ = static_cast<char16_t>(cp);
        }
        i += need + 1;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    const char16_t* wide = utf16.data();
    const std::size_t length = utf16.size();
    std::string out;
    out.resize(length * 3);
    char* dst = out.data();
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t c = wide[i];
        if (c < 0x80) {
            *dst++ = static_cast<char>(c);
            continue;
        }
        // D83D followed by DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone surrogate becomes U+FFFD, three bytes, still within the bound.
            c = kReplacementCharacter;
        }
        if (c < 0x800) {
            *dst++ = static_cast<char>(0xC0 | (c >> 6));
            *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *dst++ = static_cast<char>(0xE0 | (c >> 12));
            *dst++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *dst++ = static_cast<char>(0xF0 | (c >> 18));
            *dst++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *dst++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

} // namespace qingtong::codec
