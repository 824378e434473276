#pragma once

#include <string>

#include "platform/Text.h"
#include "platform/codePage.h"

namespace qingtong::test {

// A text written in the test's UTF-8 source as the GBK bytes the program keeps: gbk("主播").
inline Text gbk(const std::string& utf8) { return utf8ToAnsi(utf8); }

} // namespace qingtong::test
