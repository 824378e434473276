// qingtong-cli settings: shows or changes the download folder, the per-author folders and
// how recordings are made, writing Config.ini the way the settings window does.

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "app/RecordSettings.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "cli/settingsServe.h"
#include "commands/Commands.h"
#include "platform/codePage.h"
#include "post/SettingTexts.h"

namespace qingtong::cli {
namespace {

// Runs the settings command, which changes and shows the stored settings. Options are applied to
// copies of the stored record and after-recording settings, and the folder options go into
// optionals. Serve options are gathered apart. After parsing, only the groups that differ from
// what is stored go into one SettingsChange, which is written in a single call. The serve changes
// are applied next. Everything is then read back from Settings and printed. A repeated option
// overwrites the earlier one, so "--repair on --repair off" ends off.
const std::string kUsageText = std::string("settings [--all] [--save PATH] [--folder on|off] [--repair on|off] ")
    + "[--split-minutes N] [--split-megabytes N] [--quality origin|FULL_HD1|HD1|SD1|SD2|default] "
    + "[--file-name TEMPLATE] [--container flv|mp4|both] [--command COMMAND] [--when file|broadcast] "
    + "[--delete-after 真|假] [--keep-days N] [--delete-oldest-below-megabytes N] [--command-timeout SECONDS] "
    + "[--command-retries N] " + kServeSettingsUsage;
// This points into kUsageText's buffer. It is valid only because kUsageText is defined above it in
// the same file, so it is built first.
const char* const kUsage = kUsageText.c_str();

// The options of the after-recording settings and the keys they set.
constexpr std::pair<const char*, const char*> kPostOptions[] = {
    {"--file-name", "fileName"},   {"--container", "container"},     {"--command", "command"},
    {"--when", "when"},            {"--delete-after", "deleteAfter"}, {"--keep-days", "keepDays"},
    {"--delete-oldest-below-megabytes", "deleteOldestBelowMegabytes"},
    {"--command-timeout", "timeoutSeconds"}, {"--command-retries", "retries"},
};

// A linear search that returns nullptr for any option not in the table. Callers use it both to
// recognise an option and to pick its key.
const char* postKeyOf(const std::string& option)
{
    for (const auto& [name, key] : kPostOptions)
        if (option == name)
            return key;
    return nullptr;
}

// On any value other than "on" or "off", out is left unchanged and false is returned.
bool onOff(const std::string& value, bool& out)
{
    if (value != "on" && value != "off")
        return false;
    out = value == "on";
    return true;
}

int runSettings(Env& env, const std::vector<std::string>& args)
{
    std::optional<Text> folder;
    std::optional<bool> perAuthor;
    ServeSettingChanges serveChanges;
    bool showAll = false;
    Settings& settings = env.context.settings;
    // The stored copies are kept only for the comparisons before writing, so a group that did not
    // change is not written.
    const RecordSettings storedRecord = settings.record();
    RecordSettings record = storedRecord;
    const PostSettings storedPost = settings.post();
    PostSettings after = storedPost;
    bool postAsked = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--all") {
            showAll = true;
            continue;
        }
        // A nonzero result means the serve helper took the option (and its value); 2 means it
        // already reported an error.
        if (const int taken = takeServeSetting(args, i, serveChanges, env.err)) {
            if (taken == 2)
                return 2;
            continue;
        }
        // Unknown options are rejected before the value check, so a stray last argument is
        // reported as unknown, not as missing a value.
        const bool known = arg == "--save" || arg == "--folder" || arg == "--repair" || arg == "--split-minutes"
            || arg == "--split-megabytes" || arg == "--quality" || postKeyOf(arg);
        if (!known)
            return usageError(env.err, kUsage, "unknown argument " + arg);
        if (i + 1 >= args.size())
            return usageError(env.err, kUsage, arg + " needs a value");
        const std::string& value = args[++i];
        if (const char* key = postKeyOf(arg)) {
            postAsked = true;
            std::string error;
            if (!post::setPostSetting(after, key, value, error))
                return usageError(env.err, kUsage, arg + ": " + error);
        } else if (arg == "--save") {
            folder = utf8ToAnsi(value);  // stored as typed: not trimmed, not checked
        } else if (arg == "--folder") {
            bool on = false;
            if (!onOff(value, on))
                return usageError(env.err, kUsage, "--folder takes on or off, not " + value);
            perAuthor = on;
        } else if (arg == "--repair") {
            // onOff writes into record.repair only when the value is valid.
            if (!onOff(value, record.repair))
                return usageError(env.err, kUsage, "--repair takes on or off, not " + value);
        } else if (arg == "--split-minutes" || arg == "--split-megabytes") {
            int& target = arg == "--split-minutes" ? record.splitMinutes : record.splitMegabytes;
            if (!parseSplitValue(value, target))
                return usageError(env.err, kUsage,
                                  arg + " takes a whole number from 0 (no split) to " + std::to_string(kMaxSplitValue)
                                      + ", not " + value);
        } else {
            // "default" is stored as an empty quality, which the output below prints as "default"
            // again.
            const Text quality = value == "default" ? Text() : Text(value);
            if (!quality.empty() && !isQualityName(quality))
                return usageError(env.err, kUsage,
                                  "--quality takes origin, FULL_HD1, HD1, SD1, SD2 or default, not " + value);
            record.quality = quality;
        }
    }

    // Like "保存并关闭": both keys of the folder are written together, the file first.
    SettingsChange change;
    change.downloadFolder = folder;
    change.perAuthorFolders = perAuthor;
    // With repair already on, "--repair on" leaves change.record empty, so nothing is written for
    // it.
    if (record != storedRecord)
        change.record = record;
    if (after != storedPost)
        change.post = after;
    // When nothing changed, Config.ini is not touched at all.
    if (change.any() && !Commands(env.context).changeSettings(change).ok()) {
        env.err << "qingtong-cli: could not write " << terminalText(configPath(env.context.runDirectory)) << '\n';
        return 1;
    }
    // Serve settings are applied after the Config.ini write, so a failure here returns 1 with the
    // other changes already saved.
    if (serveChanges.any() && applyServeSettings(env, serveChanges) != 0)
        return 1;
    // The values are read back from Settings, so the output shows what is stored now, not what was
    // typed.
    const RecordSettings shown = settings.record();
    env.out << "downloadFolder: " << terminalText(settings.downloadFolder()) << '\n'
            << "perAuthorFolders: " << (settings.perAuthorFolders() ? "on" : "off") << '\n'
            << "repair: " << (shown.repair ? "on" : "off") << '\n'
            << "splitMinutes: " << shown.splitMinutes << '\n'
            << "splitMegabytes: " << shown.splitMegabytes << '\n'
            << "quality: " << (shown.quality.empty() ? std::string("default") : terminalText(shown.quality)) << '\n';
    // The settings after a recording are shown when asked for or changed.
    const PostSettings shownPost = settings.post();
    // Without --all or any after-recording option, the list is empty and none of these keys are
    // printed.
    for (const std::string& key : showAll || postAsked ? post::postSettingKeys() : std::vector<std::string>{}) {
        env.out << key << ": " << terminalUtf8(post::postSettingText(shownPost, key));
        if (key == "fileName") {
            // What the template makes of a recording started now.
            std::string error;
            const std::string example = post::fileNameExample(post::postSettingText(shownPost, key), error);
            // An empty example means the template could not be used, and the reason is shown in
            // its place.
            env.out << (example.empty() ? "  (" + error + ")" : "  (" + terminalUtf8("例如 ") + terminalUtf8(example) + ")");
        }
        env.out << '\n';
    }
    // The settings of serving and notifying are shown when asked for or changed.
    if (showAll || serveChanges.any())
        printServeSettings(env);
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(settings, kUsage, runSettings)

} // namespace qingtong::cli
