#pragma once

#include <cstddef>
#include <cstdint>

// The GBK mapping, generated at build time from data/gbk-to-unicode.txt: one table on every
// system, so GBK reads and writes the same on Linux and Windows.
namespace qingtong::codec::detail {

// `count` codes from `code` on (a pair's code is lead << 8 | trail; trail bytes skip 0x7F) stand
// for `count` consecutive characters from `unicode` on. Runs are in the order of their codes.
struct GbkRun {
    std::uint16_t code;
    std::uint16_t unicode;
    std::uint16_t count;
};

extern const GbkRun kGbkRuns[];
extern const std::size_t kGbkRunCount;

} // namespace qingtong::codec::detail
