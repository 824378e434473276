#pragma once

#include "platform/Text.h"
#include "schedule/Clock.h"

// Status texts of the scheduler and the request budget, as GBK bytes (the table's code page).
namespace qingtong::schedule {

inline const Text kThrottledText = "\xb7\xfe\xce\xf1\xcf\xde\xc1\xf7\xa3\xac\xbd\xb5\xcb\xd9\xd6\xd0";  // 服务限流，降速中

// "最久未检查：3 分钟": how far behind the least recently checked user is, in whole minutes.
Text oldestCheckText(Millis age);

} // namespace qingtong::schedule
