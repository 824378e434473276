#include "codec/gbkCodec.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/utfCodec.h"

namespace qingtong::codec {
namespace {

// Code page 936 as two lookup tables, built once from glibc's "CP936" converter (which maps
// 0x80 to the euro sign as Windows does). Index of a double-byte character is lead << 8 | trail.
struct GbkTables {
    std::array<char16_t, 65536> toUnicode{};        // 0: not a character
    std::array<std::uint16_t, 65536> fromUnicode{};  // 0: not representable
    char16_t single80 = 0;                          // what 0x80 stands for (the euro sign)
};

// Converts `in` with a converter opened once; returns the UTF-16 units or an empty result.
std::u16string iconvToUtf16(iconv_t cd, const char* in, std::size_t length)
{
    char16_t out[4];
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = length;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof(out);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return {};
    return std::u16string(out, (sizeof(out) - outLeft) / sizeof(char16_t));
}

const GbkTables& gbkTables()
{
    static std::unique_ptr<GbkTables> tables;
    static std::once_flag once;
    std::call_once(once, [] {
        auto t = std::make_unique<GbkTables>();
        iconv_t cd = iconv_open("UTF-16LE", "CP936");
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            const char b80 = static_cast<char>(0x80);
            std::u16string one = iconvToUtf16(cd, &b80, 1);
            if (one.size() == 1)
                t->single80 = one[0];
            for (int lead = 0x81; lead <= 0xFE; ++lead) {
                for (int trail = 0x40; trail <= 0xFE; ++trail) {
                    if (trail == 0x7F)
                        continue;
                    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                    std::u16string u = iconvToUtf16(cd, pair, 2);
                    if (u.size() != 1 || u[0] < 0x80 || (u[0] >= 0xD800 && u[0] <= 0xDFFF))
                        continue;
                    const int code = lead << 8 | trail;
                    t->toUnicode[code] = u[0];
                    if (t->fromUnicode[u[0]] == 0)
                        t->fromUnicode[u[0]] = static_cast<std::uint16_t>(code);
                }
            }
            iconv_close(cd);
        }
        for (int c = 0; c < 0x80; ++c) {
            t->toUnicode[c] = static_cast<char16_t>(c);
            t->fromUnicode[c] = static_cast<std::uint16_t>(c);
        }
        if (t->single80 != 0) {
            t->toUnicode[0x80] = t->single80;
            t->fromUnicode[t->single80] = 0x80;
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
