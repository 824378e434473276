/*
 * Reads and writes the [record] and [post] keys of Config.ini through IniFile, turning each text
 * into a checked number, choice or switch. Loading starts from the structs' defaults and replaces
 * a field only when its key holds a valid value. An invalid value is logged; for most fields the
 * default stays, a bad split value becomes 0, and a timeout of 0 is replaced. Saving sets every
 * key in turn and returns false if any write failed, after still trying the rest.
 */
#include "app/RecordSettings.h"

#include <initializer_list>
#include <utility>

#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/log.h"
#include "platform/textRoutines.h"

namespace qingtong {

namespace {

// A whole number from 0 to `max`, blanks around it allowed, with no more digits than `max` has.
bool parseWholeNumber(const Text& text, int max, int& value)
{
    // The length test runs before any digit is added, so no more digits than max has are summed
    // and v stays far below the long long limit. With max 1'000'000, "0001000" gives 1000, while
    // "01000000" is refused though its value fits.
    const Text digits = trimBlanks(text);
    if (digits.empty() || digits.size() > numberText(max).size())
        return false;
    long long v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    // Still needed after the length test: with max 1'000'000, the seven-digit "9999999" passes
    // that test and is refused here.
    if (v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

// A function-local static, built once on the first call and shared by every caller; isQualityName
// compares exact text, so case matters.
const std::vector<Text>& qualityNames()
{
    static const std::vector<Text> names = {"origin", "FULL_HD1", "HD1", "SD1", "SD2"};
    return names;
}

bool isQualityName(const Text& name)
{
    for (const Text& known : qualityNames()) {
        if (known == name)
            return true;
    }
    return false;
}

bool parseSplitValue(const Text& text, int& value) { return parseWholeNumber(text, kMaxSplitValue, value); }

RecordSettings loadRecordSettings(const Text& runDirectory)
{
    RecordSettings settings;
    const IniFile ini(configPath(runDirectory));
    const Text repair = trimBlanks(ini.value(kRecordSection, "repair"));
    // Only the exact 假 turns repair off. 真, an empty value or a missing key keep it on, and any
    // other text is logged and keeps it on as well.
    if (repair == kFalseText) {
        settings.repair = false;
    } else if (!repair.empty() && repair != kTrueText) {
        log::warn("Config.ini [record] repair={} is neither 真 nor 假: repair stays on", log::text(repair));
    }
    // Both split keys go through one loop by pointers into settings. A missing key leaves the
    // default 0, and a value that fails to parse is set to 0 explicitly.
    for (auto [key, value] : {std::pair<const char*, int*>{"splitMinutes", &settings.splitMinutes},
                              std::pair<const char*, int*>{"splitMegabytes", &settings.splitMegabytes}}) {
        const Text text = ini.value(kRecordSection, key);
        if (!text.empty() && !parseSplitValue(text, *value)) {
            log::warn("Config.ini [record] {}={} is not a whole number from 0 to {}: 0 (no split) is used", key,
                      log::text(text), kMaxSplitValue);
            *value = 0;
        }
    }
    const Text quality = trimBlanks(ini.value(kRecordSection, "quality"));
    // An unknown name leaves settings.quality at its empty default; an empty key takes the else
    // branch and stores the same empty text.
    if (!quality.empty() && !isQualityName(quality)) {
        log::warn("Config.ini [record] quality={} names no stream quality (origin, FULL_HD1, HD1, SD1, SD2): "
                  "the room's own address is recorded",
                  log::text(quality));
    } else {
        settings.quality = quality;
    }
    return settings;
}

bool saveRecordSettings(const Text& runDirectory, const RecordSettings& settings)
{
    IniFile ini(configPath(runDirectory));
    bool ok = ini.setValue(kRecordSection, "repair", settings.repair ? kTrueText : kFalseText);
    // The call comes before && ok, so it runs even when an earlier key failed; every key is tried,
    // and ok ends false if any one failed.
    ok = ini.setValue(kRecordSection, "splitMinutes", numberText(settings.splitMinutes)) && ok;
    ok = ini.setValue(kRecordSection, "splitMegabytes", numberText(settings.splitMegabytes)) && ok;
    ok = ini.setValue(kRecordSection, "quality", settings.quality) && ok;
    if (!ok)
        log::warn("Config.ini: the [record] settings could not be written to {}",
                  log::text(configPath(runDirectory)));
    return ok;
}

namespace {

// An empty key keeps the default silently; an unparsable one keeps whatever value held before and
// names that value in the warning.
void readCount(const IniFile& ini, const char* section, const char* key, int& value)
{
    const Text text = ini.value(section, key);
    int parsed = 0;
    if (text.empty())
        return;
    if (parseWholeNumber(text, kMaxPostValue, parsed))
        value = parsed;
    else
        log::warn("Config.ini [{}] {}={} is not a whole number from 0 to {}: {} is used", section, key,
                  log::text(text), kMaxPostValue, value);
}

// One of `names` (ASCII, case ignored); `value` keeps its default otherwise.
template <typename T>
void readChoice(const IniFile& ini, const char* section, const char* key,
                std::initializer_list<std::pair<const char*, T>> names, T& value)
{
    // Trimmed and lowercased before comparing, so " MP4 " selects Container::Mp4; the names passed
    // in must be lower case to ever match.
    const Text text = asciiLower(trimBlanks(ini.value(section, key)));
    if (text.empty())
        return;
    for (const auto& [name, choice] : names) {
        if (text == name) {
            value = choice;
            return;
        }
    }
    log::warn("Config.ini [{}] {}={} is none of the known values: the default is used", section, key,
              log::text(text));
}

const char* containerName(Container container)
{
    // Any value other than Mp4 or Both is written as flv.
    return container == Container::Mp4 ? "mp4" : container == Container::Both ? "both" : "flv";
}

} // namespace

PostSettings loadPostSettings(const Text& runDirectory)
{
    PostSettings settings;
    const IniFile ini(configPath(runDirectory));
    settings.fileName = trimBlanks(ini.value(kRecordSection, "fileName"));
    readCount(ini, kRecordSection, "keepDays", settings.keepDays);
    readCount(ini, kRecordSection, "deleteOldestBelowMegabytes", settings.deleteOldestBelowMegabytes);
    readChoice(ini, kPostSection, "container",
               {{"flv", Container::Flv}, {"mp4", Container::Mp4}, {"both", Container::Both}}, settings.container);
    settings.command = trimBlanks(ini.value(kPostSection, "command"));
    readChoice(ini, kPostSection, "when", {{"file", PostWhen::File}, {"broadcast", PostWhen::Broadcast}},
               settings.when);
    const Text deleteAfter = trimBlanks(ini.value(kPostSection, "deleteAfter"));
    // Like repair, but reversed: only the exact 真 turns deleteAfter on, its default being off.
    if (deleteAfter == kTrueText)
        settings.deleteAfter = true;
    else if (!deleteAfter.empty() && deleteAfter != kFalseText)
        log::warn("Config.ini [post] deleteAfter={} is neither 真 nor 假: nothing is deleted after the command",
                  log::text(deleteAfter));
    readCount(ini, kPostSection, "timeoutSeconds", settings.commandTimeoutSeconds);
    // A valid 0 is replaced by the default 4*3600 = 14400 seconds; retries, read next, keeps 0 as
    // given.
    if (settings.commandTimeoutSeconds == 0) {
        log::warn("Config.ini [post] timeoutSeconds=0 would end every command at once: {} is used",
                  PostSettings{}.commandTimeoutSeconds);
        settings.commandTimeoutSeconds = PostSettings{}.commandTimeoutSeconds;
    }
    readCount(ini, kPostSection, "retries", settings.commandRetries);
    return settings;
}

bool savePostSettings(const Text& runDirectory, const PostSettings& settings)
{
    IniFile ini(configPath(runDirectory));
    bool ok = ini.setValue(kRecordSection, "fileName", settings.fileName);
    ok = ini.setValue(kRecordSection, "keepDays", numberText(settings.keepDays)) && ok;
    ok = ini.setValue(kRecordSection, "deleteOldestBelowMegabytes", numberText(settings.deleteOldestBelowMegabytes))
        && ok;
    ok = ini.setValue(kPostSection, "container", containerName(settings.container)) && ok;
    ok = ini.setValue(kPostSection, "command", settings.command) && ok;
    ok = ini.setValue(kPostSection, "when", settings.when == PostWhen::Broadcast ? "broadcast" : "file") && ok;
    ok = ini.setValue(kPostSection, "deleteAfter", settings.deleteAfter ? kTrueText : kFalseText) && ok;
    ok = ini.setValue(kPostSection, "timeoutSeconds", numberText(settings.commandTimeoutSeconds)) && ok;
    ok = ini.setValue(kPostSection, "retries", numberText(settings.commandRetries)) && ok;
    if (!ok)
        log::warn("Config.ini: the after-recording settings could not be written to {}",
                  log::text(configPath(runDirectory)));
    return ok;
}

} // namespace qingtong
