/*
 * Turns the text typed for a user's watch hours and recording cap into that user's entries in
 * userSettings.ini, and formats those entries for display. changeUserSchedule reads the whole file
 * and validates each requested field. It applies both fields only when both pass, then writes
 * every user back.
 */
#include "app/UserSchedule.h"

#include <string>

#include "schedule/WatchHours.h"

namespace qingtong {

UserScheduleResult changeUserSchedule(const Text& runDirectory, const Text& userId, const UserScheduleChange& change)
{
    UserScheduleResult result;
    const Text path = userSettingsPath(runDirectory);
    UserSettingsLoad load = loadUserSettings(path);
    // A file that exists but is not text is not stopped here: it gives an empty table, and
    // saveUserSettings keeps its bytes in a .unreadable copy before writing.
    if (load.state == UserSettingsLoad::State::Unreadable) {
        result.message = "userSettings.ini can not be read: " + load.why;
        return result;
    }
    // The user's current entries, or empty ones for a user the file does not name.
    UserSettings settings = load.users[userId];

    std::optional<schedule::WatchHours> hours = settings.watchHours();
    if (change.hours) {
        const std::string field = schedule::trimmedField(*change.hours);
        // "all" and an empty field clear the hours; "0-24" is parsed and then stored as no hours
        // by setWatchHours, because it is the whole day.
        if (field.empty() || field == "all") {
            hours.reset();
        } else if (const std::optional<schedule::WatchHours> parsed = schedule::parseWatchHours(field)) {
            hours = parsed;
        } else {
            result.message = "\"" + field + "\" is not watch hours: write FROM-TO in local hours 0 to 24, such as 19-2 "
                "(19:00 until 02:00) or 8:30-17, or all for the whole day";
            result.settings = settings;
            return result;
        }
    }
    int minutes = settings.maxMinutes();
    if (change.maxMinutes) {
        const std::string field = schedule::trimmedField(*change.maxMinutes);
        if (field.empty()) {
            minutes = 0;
        } else if (!parseMaxMinutes(field, minutes)) {
            result.message = "\"" + field + "\" is not a number of minutes: a whole number from 1 to "
                + std::to_string(UserSettings::kMaxMinutesLimit) + ", or 0 for no cap";
            result.settings = settings;
            return result;
        }
    }
    // A field not asked to change stays as the file has it, even a value that is not read.
    if (change.hours)
        settings.setWatchHours(hours);
    if (change.maxMinutes)
        settings.setMaxMinutes(minutes);
    // A user left with no entries is dropped from the table, so the file holds no empty sections.
    if (settings.empty())
        load.users.erase(userId);
    else
        load.users[userId] = settings;
    // Set before the write, so a caller sees the intended settings even when saving fails and ok
    // stays false.
    result.settings = settings;
    if (!saveUserSettings(path, load.users)) {
        result.message = "userSettings.ini could not be written";
        return result;
    }
    result.ok = true;
    return result;
}

UserSettings userSettingsOf(const Text& runDirectory, const Text& userId)
{
    const UserSettingsLoad load = loadUserSettings(userSettingsPath(runDirectory));
    const auto found = load.users.find(userId);
    return found == load.users.end() ? UserSettings() : found->second;
}

std::string userScheduleText(const UserSettings& settings)
{
    std::string text;
    if (const std::optional<schedule::WatchHours> hours = settings.watchHours(); hours && !hours->wholeDay())
        text = "观看时段 " + hours->text();
    if (const int minutes = settings.maxMinutes(); minutes > 0)
        text += (text.empty() ? "" : "，") + std::string("最长录制 ") + std::to_string(minutes) + " 分钟";
    return text;
}

} // namespace qingtong
