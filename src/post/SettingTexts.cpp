/*
 * Reads typed settings texts into PostSettings and per-user overrides, writes them back as text,
 * and lays a user's own values over Config.ini's. setPostSetting holds the rules for every
 * after-recording key, and checkUserSetting and postSettingsFor both go through it, so checking a
 * value and applying it can never disagree. Texts come in as UTF-8, are turned into the ANSI form
 * for trimming, parsing and storage, and turned back for display. A user value that does not read
 * is logged and skipped, so the base value stays.
 */
#include "post/SettingTexts.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/gbkText.h"
#include "platform/textRoutines.h"
#include "post/FileName.h"
#include "post/PostCommand.h"

namespace qingtong::post {

namespace {

// Only ASCII digits pass once blanks are trimmed, so a sign, a decimal point or an inner blank is
// refused. Refusing more digits than `max` has keeps std::stoll from overflowing before the range
// test. With a max of 500, "0042" has four digits and is refused although 42 is in range, while
// "700" passes the length test and is then refused by the comparison.
bool wholeNumber(const std::string& text, int max, int& value)
{
    const std::string digits = ansiToUtf8(trimBlanks(utf8ToAnsi(text)));
    if (digits.empty() || digits.size() > std::to_string(max).size()
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long long v = std::stoll(digits);
    if (v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

std::string lowerTrimmed(const std::string& text)
{
    return ansiToUtf8(asciiLower(trimBlanks(utf8ToAnsi(text))));
}

// One of `names` (ASCII, case and blanks around ignored); false leaves `value` as it was.
template <typename T>
bool readChoice(const std::string& text, std::initializer_list<std::pair<const char*, T>> names, T& value)
{
    // Blanks are trimmed and ASCII letters lowered first, so " MP4 " matches "mp4".
    const std::string word = lowerTrimmed(text);
    for (const auto& [name, choice] : names) {
        if (word == name) {
            value = choice;
            return true;
        }
    }
    return false;
}

bool checkTemplate(const std::string& text, std::string& error)
{
    // An empty template passes; fileNameExample then renders kDefaultFileNameTemplate in its
    // place.
    if (text.empty())
        return true;
    FileNameTemplate parsed;
    std::string why;
    if (parsed.parse(utf8ToAnsi(text), why))
        return true;
    error = "the file-name template can not be used: " + why;
    return false;
}

bool checkCommand(const std::string& text, std::string& error)
{
    if (text.empty())
        return true;
    std::vector<std::string> args;
    std::string why;
    // Expanding with empty fields only tests whether the template parses, and the arguments are
    // thrown away. An unknown placeholder or an unclosed quote is therefore refused here, when the
    // value is typed, rather than after a recording.
    if (expandCommand(utf8ToAnsi(text), CommandFields{}, args, why))
        return true;
    error = "the command can not be used: " + why;
    return false;
}

} // namespace

const std::vector<std::string>& postSettingKeys()
{
    static const std::vector<std::string> keys = {"fileName", "keepDays",    "deleteOldestBelowMegabytes",
                                                  "container", "command",    "when",
                                                  "deleteAfter", "timeoutSeconds", "retries"};
    return keys;
}

bool setPostSetting(PostSettings& settings, const std::string& key, const std::string& value, std::string& error)
{
    // Every change is made on a copy and committed only on success, because the parsers write
    // before the last test. For timeoutSeconds, "0" makes wholeNumber store 0 in the copy, and
    // only then does `target >= least` fail; settings stay as they were.
    PostSettings changed = settings;
    bool ok = true;
    if (key == "fileName") {
        const std::string text = ansiToUtf8(trimBlanks(utf8ToAnsi(value)));
        ok = checkTemplate(text, error);
        // The trimmed text is stored in its ANSI form, the same form checkTemplate parsed.
        changed.fileName = utf8ToAnsi(text);
    } else if (key == "command") {
        const std::string text = ansiToUtf8(trimBlanks(utf8ToAnsi(value)));
        ok = checkCommand(text, error);
        changed.command = utf8ToAnsi(text);
    } else if (key == "container") {
        ok = readChoice(value, {{"flv", Container::Flv}, {"mp4", Container::Mp4}, {"both", Container::Both}},
                        changed.container);
        if (!ok)
            error = "container takes flv, mp4 or both, not " + value;
    } else if (key == "when") {
        ok = readChoice(value, {{"file", PostWhen::File}, {"broadcast", PostWhen::Broadcast}}, changed.when);
        if (!ok)
            error = "when takes file or broadcast, not " + value;
    } else if (key == "deleteAfter") {
        ok = readChoice(value,
                        {{"真", true}, {"on", true}, {"true", true}, {"yes", true}, {"假", false}, {"off", false},
                         {"false", false}, {"no", false}},
                        changed.deleteAfter);
        if (!ok)
            error = "deleteAfter takes 真 or 假 (on or off), not " + value;
    } else if (key == "keepDays" || key == "deleteOldestBelowMegabytes" || key == "timeoutSeconds"
               || key == "retries") {
        // A reference into the copy, so the number check below writes straight into the chosen
        // field.
        int& target = key == "keepDays"                     ? changed.keepDays
                      : key == "deleteOldestBelowMegabytes" ? changed.deleteOldestBelowMegabytes
                      : key == "timeoutSeconds"             ? changed.commandTimeoutSeconds
                                                            : changed.commandRetries;
        // timeoutSeconds must be at least one second, while keepDays, deleteOldestBelowMegabytes
        // and retries may be 0.
        const int least = key == "timeoutSeconds" ? 1 : 0;
        ok = wholeNumber(value, kMaxPostValue, target) && target >= least;
        if (!ok)
            error = key + " takes a whole number from " + std::to_string(least) + " to "
                + std::to_string(kMaxPostValue) + ", not " + value;
    } else {
        error = "unknown setting " + key;
        // An unknown key returns at once, leaving `settings` untouched.
        return false;
    }
    if (ok)
        settings = changed;
    return ok;
}

std::string postSettingText(const PostSettings& settings, const std::string& key)
{
    // Each text is one that setPostSetting accepts, so writing a value out and setting it again
    // gives back the same settings. Any container other than Mp4 or Both is shown as "flv".
    if (key == "fileName")
        return ansiToUtf8(settings.fileName);
    if (key == "command")
        return ansiToUtf8(settings.command);
    if (key == "container")
        return settings.container == Container::Mp4 ? "mp4" : settings.container == Container::Both ? "both" : "flv";
    if (key == "when")
        return settings.when == PostWhen::Broadcast ? "broadcast" : "file";
    if (key == "deleteAfter")
        return settings.deleteAfter ? "真" : "假";
    if (key == "keepDays")
        return std::to_string(settings.keepDays);
    if (key == "deleteOldestBelowMegabytes")
        return std::to_string(settings.deleteOldestBelowMegabytes);
    if (key == "timeoutSeconds")
        return std::to_string(settings.commandTimeoutSeconds);
    if (key == "retries")
        return std::to_string(settings.commandRetries);
    return {};
}

std::string fileNameExample(const std::string& templateText, std::string& error)
{
    // Fixed sample fields, stamped with the current time, so the example matches what a recording
    // started now would be named.
    FileNameFields fields;
    fields.nickname = utf8ToAnsi("主播甲");
    fields.account = "zhubo88";
    fields.userId = "1234567890";
    fields.room = "7300000000000000001";
    fields.title = utf8ToAnsi("今晚八点见");
    fields.start = std::time(nullptr);
    fields.part = 1;
    const std::string text = ansiToUtf8(trimBlanks(utf8ToAnsi(templateText)));
    const Text rendered = renderFileName(utf8ToAnsi(text.empty() ? std::string(kDefaultFileNameTemplate) : text),
                                         fields, error);
    // An empty render means the template failed and `error` holds why. ".flv" is appended whatever
    // container is set.
    return rendered.empty() ? std::string() : ansiToUtf8(rendered) + ".flv";
}

const std::vector<std::string>& userSettingKeys()
{
    static const std::vector<std::string> keys = {"quality",   "splitMinutes", "splitMegabytes", "fileName",
                                                  "container", "command",      "when",           "deleteAfter"};
    return keys;
}

bool isUserSettingKey(const std::string& key)
{
    const auto& keys = userSettingKeys();
    // Keys are matched exactly, with case counting.
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool checkUserSetting(const std::string& key, const std::string& value, std::string& error)
{
    if (!isUserSettingKey(key)) {
        error = "unknown setting " + key;
        return false;
    }
    // A value that is empty or only blanks passes, since it removes the key rather than setting
    // it.
    if (ansiToUtf8(trimBlanks(utf8ToAnsi(value))).empty())
        return true;
    if (key == "quality") {
        if (isQualityName(trimBlanks(utf8ToAnsi(value))))
            return true;
        error = "quality takes origin, FULL_HD1, HD1, SD1 or SD2, not " + value;
        return false;
    }
    if (key == "splitMinutes" || key == "splitMegabytes") {
        int ignored = 0;
        if (parseSplitValue(utf8ToAnsi(value), ignored))
            return true;
        error = key + " takes a whole number from 0 (no split) to " + std::to_string(kMaxSplitValue) + ", not " + value;
        return false;
    }
    // Every key left at this point is an after-recording key, so it is checked by setting it on
    // scratch settings that are then thrown away.
    PostSettings scratch;
    return setPostSetting(scratch, key, value, error);
}

bool hasRecordingOverrides(const UserSettings& user)
{
    const auto& keys = userSettingKeys();
    // A key counts only when the user's value is non-empty.
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return !user.value(key).empty(); });
}

RecordSettings recordSettingsFor(RecordSettings base, const UserSettings& user)
{
    // `base` is a copy, so the caller's settings never change. A quality that is no known name is
    // logged and the base quality stays; an empty base quality is reported as the room's own
    // address.
    const std::string quality = user.value("quality");
    if (!quality.empty()) {
        if (isQualityName(utf8ToAnsi(quality)))
            base.quality = utf8ToAnsi(quality);
        else
            log::warn("userSettings.ini quality={} is no quality: {} is used", log::excerpt(quality, 100),
                      base.quality.empty() ? std::string("the room's own address") : log::text(base.quality));
    }
    for (const char* key : {"splitMinutes", "splitMegabytes"}) {
        const std::string text = user.value(key);
        if (text.empty())
            continue;
        int& target = std::string(key) == "splitMinutes" ? base.splitMinutes : base.splitMegabytes;
        // The warning prints `target` as it stands after the failed parse.
        if (!parseSplitValue(utf8ToAnsi(text), target))
            log::warn("userSettings.ini {}={} is not a whole number: {} is used", key, log::excerpt(text, 100), target);
    }
    return base;
}

PostSettings postSettingsFor(PostSettings base, const UserSettings& user)
{
    for (const char* key : {"fileName", "container", "command", "when", "deleteAfter"}) {
        const std::string text = user.value(key);
        if (text.empty())
            continue;
        std::string error;
        // setPostSetting commits only on success, so a bad user value leaves Config.ini's value in
        // place.
        if (!setPostSetting(base, key, text, error))
            log::warn("userSettings.ini {}: {}; Config.ini's value is used", key, error);
    }
    return base;
}

UserSettings userSettingsOf(const Text& runDirectory, const Text& userId)
{
    // An empty user id returns empty settings without reading the file.
    if (userId.empty())
        return {};
    // The file is loaded afresh on every call, and a user absent from it gets empty settings.
    const UserSettingsLoad load = loadUserSettings(userSettingsPath(runDirectory));
    const auto found = load.users.find(userId);
    return found == load.users.end() ? UserSettings{} : found->second;
}

} // namespace qingtong::post
