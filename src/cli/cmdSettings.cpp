// qingtong-cli settings: shows or changes the download folder and the per-author folders,
// writing Config.ini the way the settings window does.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "cli/settingsServe.h"
#include "platform/codePage.h"

namespace qingtong::cli {
namespace {

const std::string kUsageText = std::string("settings [--all] [--save PATH] [--folder on|off] ") + kServeSettingsUsage;
const char* const kUsage = kUsageText.c_str();

int runSettings(Env& env, const std::vector<std::string>& args)
{
    std::optional<Text> folder;
    std::optional<bool> perAuthor;
    ServeSettingChanges serveChanges;
    bool showAll = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--all") {
            showAll = true;
            continue;
        }
        if (const int taken = takeServeSetting(args, i, serveChanges, env.err)) {
            if (taken == 2)
                return 2;
            continue;
        }
        if (arg == "--save" || arg == "--folder") {
            if (i + 1 >= args.size())
                return usageError(env.err, kUsage, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--save") {
                folder = utf8ToAnsi(value);  // stored as typed: not trimmed, not checked
            } else if (value == "on" || value == "off") {
                perAuthor = value == "on";
            } else {
                return usageError(env.err, kUsage, "--folder takes on or off, not " + value);
            }
        } else {
            return usageError(env.err, kUsage, "unknown argument " + arg);
        }
    }

    Settings& settings = env.context.settings;
    if (folder || perAuthor) {
        // Like "保存并关闭": both keys are written, the file first, then memory.
        const Text newFolder = folder.value_or(settings.downloadFolder());
        const bool newPerAuthor = perAuthor.value_or(settings.perAuthorFolders());
        if (!saveSettings(env.context.runDirectory, newFolder, newPerAuthor)) {
            env.err << "qingtong-cli: could not write " << terminalText(configPath(env.context.runDirectory))
                    << '\n';
            return 1;
        }
        settings.setDownloadFolder(newFolder);
        settings.setPerAuthorFolders(newPerAuthor);
    }
    if (serveChanges.any() && applyServeSettings(env, serveChanges) != 0)
        return 1;
    env.out << "downloadFolder: " << terminalText(settings.downloadFolder()) << '\n'
            << "perAuthorFolders: " << (settings.perAuthorFolders() ? "on" : "off") << '\n';
    // The settings of serving and notifying are shown when asked for or changed.
    if (showAll || serveChanges.any())
        printServeSettings(env);
    return 0;
}

} // namespace

QINGTONG_CLI_COMMAND(settings, kUsage, runSettings)

} // namespace qingtong::cli
