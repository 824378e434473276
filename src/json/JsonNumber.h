#pragma once

#include "json/JsonTypes.h"

// Reading the numbers of number literals and of texts asked for as numbers.
namespace qingtong::jsonnumber {

// strtod-like reading of the longest decimal prefix (leading whitespace skipped); 0 for none.
double readDecimal(const char16_t* text, std::size_t length);
// Optional whitespace, optional sign, decimal digits up to the first other character,
// saturated to the 64-bit range; 0 for none.
std::int64_t readInteger(const char16_t* text, std::size_t length);

} // namespace qingtong::jsonnumber
