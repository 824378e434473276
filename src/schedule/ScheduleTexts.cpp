/*
 * Formats a check age as whole minutes, rounded down; zero and negative ages show as 0.
 */
#include "schedule/ScheduleTexts.h"

#include <string>

namespace qingtong::schedule {

Text oldestCheckText(Millis age)
{
    const Millis minutes = age > 0 ? age / kMinute : 0;
    return "\xd7\xee\xbe\xc3\xce\xb4\xbc\xec\xb2\xe9\xa3\xba" + std::to_string(minutes) + " \xb7\xd6\xd6\xd3";  // 最久未检查：N 分钟
}

} // namespace qingtong::schedule
