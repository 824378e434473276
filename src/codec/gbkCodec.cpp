#include "codec/gbkCodec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/gbkTable.h"
#include "codec/utfCodec.h"

namespace qingtong::codec {
namespace {

// Code page 936 as two lookup tables, expanded once from the generated runs. Index of a
// double-byte character is lead << 8 | trail; 0x80 (the euro sign) has index 0x80.
struct GbkTables {
    std::array<char16_t, 65536> toUnicode{};        // 0: not a character
    std::array<std::uint16_t, 65536> fromUnicode{};  // 0: not representable
    char16_t single80 = 0;                          // what 0x80 stands for (the euro sign)
};

// The code after `code` in a run: the next trail byte, skipping 0x7F.
constexpr int nextCode(int code) { return (code & 0xFF) == 0x7E ? code + 2 : code + 1; }

const GbkTables& gbkTables()
{
    static std::unique_ptr<GbkTables> tables;
    static std::once_flag once;
    std::call_once(once, [] {
        auto t = std::make_unique<GbkTables>();
        for (std::size_t r = 0; r < detail::kGbkRunCount; ++r) {
            const detail::GbkRun& run = detail::kGbkRuns[r];
            int code = run.code;
            for (int k = 0; k < run.count; ++k, code = nextCode(code)) {
                const auto u = static_cast<char16_t>(run.unicode + k);
                t->toUnicode[static_cast<std::size_t>(code)] = u;
                // Where two codes give one character, writing gives the first.
                if (t->fromUnicode[u] == 0)
                    t->fromUnicode[u] = static_cast<std::uint16_t>(code);
            }
        }
        t->single80 = t->toUnicode[0x80];
        for (int c = 0; c < 0x80; ++c) {
            t->toUnicode[static_cast<std::size_t>(c)] = static_cast<char16_t>(c);
            t->fromUnicode[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c);
        }
        tables = std::move(t);
    });
    return *tables;
}

} // namespace

std::u16string gbkToUtf16(std::string_view gbk)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t n = gbk.size();
    if (isAscii(gbk))
        return std::u16string(bytes, bytes + n);
    const GbkTables& t = gbkTables();
    std::u16string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else if (b == 0x80) {
            out.push_back(t.single80 ? t.single80 : kReplacementCharacter);
            ++i;
        } else if (isGbkLeadByte(b) && i + 1 < n && isGbkTrailByte(bytes[i + 1])) {
            const char16_t u = t.toUnicode[b << 8 | bytes[i + 1]];
            out.push_back(u ? u : kReplacementCharacter);
            i += 2;
        } else {
            out.push_back(kReplacementCharacter);
            ++i;
        }
    }
    return out;
}

std::string utf16ToGbk(std::u16string_view utf16)
{
    const std::size_t n = utf16.size();
    if (isAscii(utf16))
        return std::string(utf16.begin(), utf16.end());
    const GbkTables& t = gbkTables();
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = utf16[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            // No character beyond the BMP is in the code page: a pair is one "?", and so is
            // an unpaired surrogate.
            if (u <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
                ++i;
            out.push_back('?');
            continue;
        }
        const std::uint16_t code = t.fromUnicode[u];
        if (code == 0) {
            out.push_back('?');
        } else if (code < 0x100) {
            out.push_back(static_cast<char>(code));
        } else {
            out.push_back(static_cast<char>(code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        }
    }
    return out;
}

std::string gbkToUtf8(std::string_view gbk)
{
    if (isAscii(gbk))
        return std::string(gbk);
    return utf16ToUtf8(gbkToUtf16(gbk));
}

std::string utf8ToGbk(std::string_view utf8)
{
    if (isAscii(utf8))
        return std::string(utf8);
    return utf16ToGbk(utf8ToUtf16(utf8));
}

} // namespace qingtong::codec
