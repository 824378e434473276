/*
 * Converts a time_t to local calendar time with localtime_s, true on success.
 */
#include "platform/localTime.h"

namespace qingtong {

// localtime_s takes its arguments in the opposite order and returns 0 on success.
bool localCalendarTime(std::time_t when, std::tm& out) { return localtime_s(&out, &when) == 0; }

} // namespace qingtong
