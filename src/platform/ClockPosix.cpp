/*
 * Converts a time_t to local calendar time with the reentrant localtime_r, true on success.
 */
#include "platform/localTime.h"

namespace qingtong {

// localtime_r signals failure with a null return.
bool localCalendarTime(std::time_t when, std::tm& out) { return localtime_r(&when, &out) != nullptr; }

} // namespace qingtong
