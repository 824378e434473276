#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "schedule/WatchHours.h"

namespace qingtong {

// Settings of one user, as keys and values in the order the file has them. Known keys have
// typed accessors; every other key (of a newer version, or typed by hand) is kept as it is,
// so a rewrite loses nothing. Values are UTF-8, as in the file.
class UserSettings {
public:
    static constexpr const char* kHoursKey = "hours";             // watch hours, "19-2"
    static constexpr const char* kMaxMinutesKey = "maxMinutes";   // duration cap of a broadcast
    static constexpr int kMaxMinutesLimit = 100'000;
    static constexpr const char* kDanmakuKey = "danmaku";         // live comments: on, off

    // "" when the key is not set.
    std::string value(const std::string& key) const;
    // Sets (or, with "", removes) a key; line breaks in the value become spaces. False for a
    // key the file can not hold (empty, or other than letters, digits, "_", "-", ".").
    bool setValue(const std::string& key, const std::string& value);

    // The watch hours; nullopt when none are set (or the value is not hours: kept as it is).
    std::optional<schedule::WatchHours> watchHours() const;
    // nullopt or the whole day removes the key.
    void setWatchHours(std::optional<schedule::WatchHours> hours);
    // The longest a broadcast is recorded, in minutes; 0 for no cap.
    int maxMinutes() const;
    // 0 removes the key; other values outside 1..kMaxMinutesLimit are refused (false).
    bool setMaxMinutes(int minutes);

    // Whether this user's live comments are recorded, over Config.ini's [danmaku] record;
    // nullopt when the user follows Config.ini (also for a value that is neither on nor off).
    std::optional<bool> danmaku() const;
    // nullopt removes the key.
    void setDanmaku(std::optional<bool> on);

    bool empty() const { return m_entries.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }
    bool operator==(const UserSettings&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

// A watch-hours or minutes value as typed; the parsers of the three faces share these.
bool parseMaxMinutes(const std::string& text, int& minutes);
// A per-user switch as typed: on/off (also 真/假, true/false, 1/0, yes/no); "default" (or "")
// gives nullopt, the user following Config.ini. False for anything else.
bool parseUserSwitch(const std::string& text, std::optional<bool>& on);

// The settings of every user that has any, keyed by user id.
using UserSettingsTable = std::map<Text, UserSettings>;

// The file beside userList.txt (whose format stays as it is): an INI-like text, UTF-8,
//   [user id]
//   hours=19-2
//   maxMinutes=180
//   danmaku=off
// with ";" or "#" starting comment lines. Users without settings have no section.
inline constexpr const char* kUserSettingsFileName = "userSettings.ini";
Text userSettingsPath(const Text& runDirectory);

struct UserSettingsParse {
    UserSettingsTable users;
    int badLines = 0;  // lines that are neither sections, keys nor comments (left out)
};
// Reads the text; never fails. A section named twice is one user; a key named twice keeps
// its last value.
UserSettingsParse parseUserSettings(const std::string& text);
// The file's text for the table; users without settings are left out.
std::string userSettingsText(const UserSettingsTable& users);

struct UserSettingsLoad {
    enum class State { Missing, Read, Unreadable, NotText };
    State state = State::Missing;
    UserSettingsTable users;
    int badLines = 0;
    std::string why;  // Unreadable, NotText: in words for the log
};
UserSettingsLoad loadUserSettings(const Text& path);
// Replaces the file atomically. A file there that is not text is first kept as
// path + ".unreadable", so whatever it was is not lost.
bool saveUserSettings(const Text& path, const UserSettingsTable& users);

} // namespace qingtong
