/*
 * Holds per-user key/value settings and reads and writes them as userSettings.ini, one section per
 * user id. A UserSettings keeps its entries in file order with case-insensitive keys; the typed
 * getters parse the stored text on each call, and the setters clear a value by removing its key.
 * parseUserSettings and userSettingsText convert between the table and text, loadUserSettings adds
 * reading the file and its failure states, and saveUserSettings writes the table back.
 */
#include "app/UserSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/ListFile.h"
#include "platform/files.h"

namespace qingtong {

namespace {

// Keys are limited to ASCII letters, digits, _, - and ., at most 64 bytes, so a key can never hold
// = or a line break.
bool storableKey(const std::string& key)
{
    return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == '.';
    });
}

// A section name the file can hold: no brackets, line ends or control bytes, no blanks
// around it.
bool storableUser(const Text& user)
{
    return !user.empty() && user.size() <= 128 && schedule::trimmedField(user) == user
           && std::none_of(user.begin(), user.end(), [](char c) {
                  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '[' || c == ']';
              });
}

// Only ASCII A-Z are folded, so "MaxMinutes" and "maxminutes" name the same entry, while other
// bytes must match exactly.
bool sameKey(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// A value must fit on one line of the file: CR and LF become spaces and the result is trimmed.
std::string oneLine(std::string value)
{
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
    return schedule::trimmedField(value);
}

} // namespace

std::string UserSettings::value(const std::string& key) const
{
    for (const auto& [k, v] : m_entries)
        if (sameKey(k, key))
            return v;
    return {};
}

bool UserSettings::setValue(const std::string& key, const std::string& value)
{
    if (!storableKey(key))
        return false;
    const std::string line = oneLine(value);
    // The first entry with an equal key is updated in place, keeping its spelling and position; a
    // new key goes to the end.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return sameKey(e.first, key); });
    // A value that is empty after trimming removes the key, which is how every setter below clears
    // a setting.
    if (line.empty()) {
        if (found != m_entries.end())
            m_entries.erase(found);
    } else if (found != m_entries.end()) {
        found->second = line;
    } else {
        m_entries.emplace_back(key, line);
    }
    return true;
}

std::optional<schedule::WatchHours> UserSettings::watchHours() const
{
    const std::string text = value(kHoursKey);
    if (text.empty())
        return std::nullopt;
    return schedule::parseWatchHours(text);
}

void UserSettings::setWatchHours(std::optional<schedule::WatchHours> hours)
{
    setValue(kHoursKey, hours && !hours->wholeDay() ? hours->text() : std::string());
}

int UserSettings::maxMinutes() const
{
    int minutes = 0;
    // A value that fails parseMaxMinutes reads as 0, no cap, while its text stays in the file.
    return parseMaxMinutes(value(kMaxMinutesKey), minutes) ? minutes : 0;
}

bool UserSettings::setMaxMinutes(int minutes)
{
    if (minutes < 0 || minutes > kMaxMinutesLimit)
        return false;
    setValue(kMaxMinutesKey, minutes == 0 ? std::string() : std::to_string(minutes));
    return true;
}

std::optional<bool> UserSettings::danmaku() const
{
    std::optional<bool> on;
    // Unparsable text, "default" and an empty value all read as nullopt.
    return parseUserSwitch(value(kDanmakuKey), on) ? on : std::nullopt;
}

void UserSettings::setDanmaku(std::optional<bool> on)
{
    setValue(kDanmakuKey, on ? (*on ? "on" : "off") : "");
}

bool parseUserSwitch(const std::string& text, std::optional<bool>& on)
{
    std::string word = schedule::trimmedField(text);
    // Only ASCII letters are lowered, so "ON" matches on, while 真 and 假 match only as their exact
    // bytes.
    for (char& c : word)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    static const std::pair<const char*, std::optional<bool>> words[] = {
        {"on", true},  {"true", true},   {"yes", true}, {"1", true},  {"真", true},
        {"off", false}, {"false", false}, {"no", false}, {"0", false}, {"假", false},
        {"default", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [w, value] : words) {
        if (word == w) {
            on = value;
            return true;
        }
    }
    return false;
}

bool parseMaxMinutes(const std::string& text, int& minutes)
{
    const std::string digits = schedule::trimmedField(text);
    // At most six digits keeps stoi within int range; 0 passes and means no cap.
    if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(digits);
    if (value > UserSettings::kMaxMinutesLimit)
        return false;
    minutes = value;
    return true;
}

Text userSettingsPath(const Text& runDirectory)
{
    return runDirectory + "/" + kUserSettingsFileName;
}

UserSettingsParse parseUserSettings(const std::string& text)
{
    UserSettingsParse parsed;
    std::string_view rest(text);
    // A UTF-8 byte order mark at the start is skipped, so the first line is read as written.
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    UserSettings* current = nullptr;
    while (!rest.empty()) {
        // Splitting at CR or LF alone makes a CR LF pair yield one empty line, which the skip
        // below drops.
        const std::size_t end = rest.find_first_of("\r\n");
        const std::string line = schedule::trimmedField(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const Text user = line.back() == ']' ? schedule::trimmedField(std::string_view(line).substr(1, line.size() - 2)) : Text();
            if (!storableUser(user)) {
                ++parsed.badLines;
                current = nullptr;  // keys of a section we can not name are left out with it
                continue;
            }
            // A second section with the same name continues the same user, so its keys merge with
            // the first, a later value replacing an earlier one.
            current = &parsed.users[user];
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? std::string() : schedule::trimmedField(std::string_view(line).substr(0, equals));
        // A line with no = has an empty key and counts as bad, as does any key line before the
        // first valid section.
        if (!current || !storableKey(key)) {
            ++parsed.badLines;
            continue;
        }
        // Everything after the first = is the value, trimmed by setValue; an empty value stores
        // nothing.
        current->setValue(key, line.substr(equals + 1));
    }
    // Sections whose keys were all empty or refused leave no user behind.
    std::erase_if(parsed.users, [](const auto& entry) { return entry.second.empty(); });
    return parsed;
}

std::string userSettingsText(const UserSettingsTable& users)
{
    std::string text = "; Settings of single users: one section per user id.\r\n";
    for (const auto& [user, settings] : users) {
        if (settings.empty() || !storableUser(user))
            continue;
        text += "\r\n[" + user + "]\r\n";
        for (const auto& [key, value] : settings.entries())
            text += key + "=" + value + "\r\n";
    }
    return text;
}

UserSettingsLoad loadUserSettings(const Text& path)
{
    UserSettingsLoad load;
    Bytes bytes;
    // Cleared first so the reason given comes from this read, not from an earlier call.
    errno = 0;
    if (!readWholeFile(path, bytes)) {
        const int error = errno;
        // A missing file is not an error: the load comes back with no users.
        if (!pathExists(path))
            return load;
        load.state = UserSettingsLoad::State::Unreadable;
        load.why = isDirectory(path) ? "it is a folder" : error != 0 ? std::strerror(error) : "reason unknown";
        return load;
    }
    load.why = notTextReason(bytes);
    if (!load.why.empty()) {
        load.state = UserSettingsLoad::State::NotText;
        return load;
    }
    UserSettingsParse parsed = parseUserSettings(toText(bytes));
    load.state = UserSettingsLoad::State::Read;
    load.users = std::move(parsed.users);
    load.badLines = parsed.badLines;
    return load;
}

bool saveUserSettings(const Text& path, const UserSettingsTable& users)
{
    Bytes old;
    // The old file is copied to .unreadable only when it exists, can be read and is not text. If
    // that copy fails, nothing is written, so those bytes are not overwritten.
    if (isRegularFile(path) && readWholeFile(path, old) && !notTextReason(old).empty()
        && !writeWholeFile(path + ".unreadable", old))
        return false;
    return writeTextFile(path, userSettingsText(users));
}

} // namespace qingtong
