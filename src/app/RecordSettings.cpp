#include "app/RecordSettings.h"

#include "app/Persistence.h"
#include "platform/IniFile.h"
#include "platform/log.h"
#include "platform/textRoutines.h"

namespace qingtong {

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

bool parseSplitValue(const Text& text, int& value)
{
    const Text digits = trimBlanks(text);
    if (digits.empty() || digits.size() > 7)
        return false;
    int v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > kMaxSplitValue)
        return false;
    value = v;
    return true;
}

RecordSettings loadRecordSettings(const Text& runDirectory)
{
    RecordSettings settings;
    const IniFile ini(configPath(runDirectory));
    const Text repair = trimBlanks(ini.value(kRecordSection, "repair"));
    if (repair == kFalseText) {
        settings.repair = false;
    } else if (!repair.empty() && repair != kTrueText) {
        log::warn("Config.ini [record] repair={} is neither 真 nor 假: repair stays on", log::text(repair));
    }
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
    ok = ini.setValue(kRecordSection, "splitMinutes", numberText(settings.splitMinutes)) && ok;
    ok = ini.setValue(kRecordSection, "splitMegabytes", numberText(settings.splitMegabytes)) && ok;
    ok = ini.setValue(kRecordSection, "quality", settings.quality) && ok;
    if (!ok)
        log::warn("Config.ini: the [record] settings could not be written to {}",
                  log::text(configPath(runDirectory)));
    return ok;
}

} // namespace qingtong
