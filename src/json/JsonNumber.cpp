/*
 * Turns UTF-16 number text into a double or a 64-bit integer. readDecimal skips whitespace and a
 * sign, copies the run of number characters into a narrow buffer, and lets std::from_chars read
 * it. When from_chars reports out of range, the sign of significantPower picks infinity or zero.
 * readInteger sums digits directly and clamps at the bound for its sign.
 */
#include "json/JsonNumber.h"

#include <charconv>
#include <limits>
#include <vector>

namespace qingtong::jsonnumber {
namespace {

// The power of ten of the first significant digit of the decimal number in [text, text + n)
// ("123.4e5": 7, "0.001": -3, no significant digit: 0). Only its sign matters to the caller, so
// a huge exponent saturates.
long significantPower(const char* text, std::size_t n)
{
    std::size_t i = 0;
    long integerDigits = 0;
    long leadingZeros = 0;
    bool significant = false;
    bool fraction = false;
    for (; i < n && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
        } else if (text[i] >= '0' && text[i] <= '9') {
            if (!fraction)
                ++integerDigits;
            // Zeros before the first nonzero digit are counted even after the point. For "0.001",
            // integerDigits is 1 and leadingZeros is 3, so the result is 1-1-3 = -3.
            if (!significant && text[i] == '0')
                ++leadingZeros;
            else
                significant = true;
        }
    }
    if (!significant)
        return 0;
    long exponent = 0;
    bool negative = false;
    if (i < n)
        ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        if (exponent < 1000000)
            exponent = exponent * 10 + (text[i] - '0');
    // For "123.4e5": 3 - 1 - 0 + 5 = 7.
    return integerDigits - 1 - leadingZeros + (negative ? -exponent : exponent);
}

} // namespace

double readDecimal(const char16_t* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    char small[64];
    std::vector<char> large;
    char* buffer = small;
    std::size_t n = 0;
    std::size_t limit = length - i;
    // At most limit units are copied, so the 64-byte array serves any text shorter than that.
    if (limit >= sizeof small) {
        large.resize(limit + 1);
        buffer = large.data();
    }
    bool negative = false;
    // The sign is removed here and applied at the end, so from_chars, which refuses a leading '+',
    // never sees one.
    if (i < length && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    for (; i < length; ++i) {
        char16_t c = text[i];
        // Any mix of these characters is copied, and from_chars takes the longest valid prefix.
        // "1.5e3x" copies "1.5e3", giving 1500; "1-2" copies all three but reads as 1.
        bool numeric = (c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' || c == u'-';
        if (!numeric)
            break;
        buffer[n++] = static_cast<char>(c);
    }
    double value = 0.0;
    auto result = std::from_chars(buffer, buffer + n, value, std::chars_format::general);
    // "1e400" has power 400, giving infinity; "1e-400" has power -400, giving 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double is infinity, too small zero (what strtod gives); a value in
        // the subnormal range comes back from from_chars itself.
        value = significantPower(buffer, n) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        // No digits, as in "." or "e5", reads as zero.
        value = 0.0;
    }
    return negative ? -value : value;
}

std::int64_t readInteger(const char16_t* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::uint64_t magnitude = 0;
    // A negative value may reach 2^63, because the int64 minimum has no positive counterpart.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    bool saturated = false;
    for (; i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        unsigned digit = text[i] - u'0';
        // This test means magnitude*10+digit > limit. Once it holds, the remaining digits are
        // consumed but ignored.
        if (saturated || magnitude > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated)
        magnitude = limit;
    if (negative)
        return magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

} // namespace qingtong::jsonnumber
