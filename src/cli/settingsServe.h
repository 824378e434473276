#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace qingtong::cli {

// The options of `settings` for serving and notifying, kept apart from the settings
// window's own two.
struct ServeSettingChanges {
    std::optional<std::string> listen;
    bool password = false;          // read a new password from standard input
    bool noPassword = false;        // remove the password
    std::optional<std::uint64_t> minFreeMegabytes;
    std::optional<std::vector<Text>> webhooks;
    std::optional<bool> desktop;
    bool any() const
    {
        return listen || password || noPassword || minFreeMegabytes || webhooks || desktop;
    }
};

extern const char* const kServeSettingsUsage;

// Takes one of those options at args[i] with its value: 1 taken (i at its last word), 0 not
// one of them, 2 a bad value (the message printed).
int takeServeSetting(const std::vector<std::string>& args, std::size_t& i, ServeSettingChanges& changes,
                     std::ostream& err);
// Writes the changes into Config.ini and memory; 0, or 1 when something could not be done.
int applyServeSettings(Env& env, const ServeSettingChanges& changes);
void printServeSettings(Env& env);

} // namespace qingtong::cli
