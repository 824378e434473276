#pragma once

#include <optional>
#include <string>

#include "app/UserSettings.h"
#include "platform/Text.h"

namespace qingtong {

// When one user is checked and how long its broadcasts are recorded, as a face asks to
// change it: the window's row menu, the page's row menu and `qingtong-cli user` all call
// changeUserSchedule, so the three read and check the values alike. Unset fields stay.
struct UserScheduleChange {
    std::optional<std::string> hours;       // "19-2", "8:30-17"; "", "0-24" or "all": the whole day
    std::optional<std::string> maxMinutes;  // "180"; "" or "0": no cap
};

struct UserScheduleResult {
    bool ok = false;
    std::string message;     // what is wrong with a value, or why the file could not be written (UTF-8)
    UserSettings settings;   // the user's settings as they are now
};

// Checks both values first (nothing is written when one is wrong), then writes the user's
// settings into userSettings.ini of the run directory, keeping every other user and key.
// Monitoring reads the file again within seconds.
UserScheduleResult changeUserSchedule(const Text& runDirectory, const Text& userId, const UserScheduleChange& change);

// The user's settings as the file has them (empty when none, or when the file can not be read).
UserSettings userSettingsOf(const Text& runDirectory, const Text& userId);

// For a tooltip or a line of the terminal (UTF-8): "观看时段 19-2，最长录制 180 分钟"; "" when the
// user has neither.
std::string userScheduleText(const UserSettings& settings);

} // namespace qingtong
