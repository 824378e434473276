#pragma once

#include <string_view>

namespace qingtong {

// True when a JSON text can be read without anything in it being changed on the way: valid
// UTF-8 throughout, and no \u escape that names U+0000 or half of a surrogate pair without
// its other half. The parser would otherwise drop the one and turn the others into "?".
bool isStrictJsonText(std::string_view json);

} // namespace qingtong
