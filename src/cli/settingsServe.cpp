/*
 * Parses, applies and shows the `settings` options for serving and notifying. A caller passes each
 * argument to takeServeSetting, which checks the value at once and collects it in a
 * ServeSettingChanges. applyServeSettings then reads a new password from standard input when
 * asked, writes its hash and the listen address, and hands the notification values to
 * Commands::changeSettings. printServeSettings shows the listen address and password state from
 * Config.ini, and the notification values held in memory.
 */
#include "cli/settingsServe.h"

#include <iostream>

#include "app/NotifySettings.h"
#include "cli/Terminal.h"
#include "commands/Commands.h"
#include "platform/codePage.h"
#include "platform/terminal.h"
#include "server/Password.h"
#include "server/ServerConfig.h"

namespace qingtong::cli {

namespace {

// A line from standard input; on a terminal after a prompt, without echo.
bool readSecretLine(Env& env, const char* prompt, std::string& line)
{
    // Prompts and the closing newline go to env.err and only on a terminal, so a password piped in
    // adds no stray text.
    const bool terminal = standardInputIsTerminal();
    if (terminal)
        env.err << prompt << std::flush;
    bool ok = false;
    {
        // The braces limit HiddenTyping to the read itself, ending it before the newline is
        // printed.
        const HiddenTyping hidden;
        ok = static_cast<bool>(std::getline(env.in, line));
    }
    if (terminal)
        env.err << '\n';
    // A line ending in CRLF would otherwise keep the carriage return as part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return ok;
}

} // namespace

const char* const kServeSettingsUsage =
    "[--listen ADDR:PORT] [--password | --no-password] [--min-free-mb N] [--webhooks \"URL ...\"] "
    "[--desktop on|off]";

int takeServeSetting(const std::vector<std::string>& args, std::size_t& i, ServeSettingChanges& changes,
                     std::ostream& err)
{
    const std::string& arg = args[i];
    if (arg == "--password") {
        changes.password = true;
        return 1;
    }
    if (arg == "--no-password") {
        changes.noPassword = true;
        return 1;
    }
    // The two flags without a value were handled above; returning 0 lets the caller try its own
    // options on this argument.
    const bool valued = arg == "--listen" || arg == "--min-free-mb" || arg == "--webhooks" || arg == "--desktop";
    if (!valued)
        return 0;
    if (i + 1 >= args.size()) {
        err << "qingtong-cli: " << arg << " needs a value\n";
        return 2;
    }
    const std::string& value = args[++i];
    if (arg == "--listen") {
        ListenAddress address;
        // The parsed address is only a check and is discarded; the text as typed is what gets
        // saved.
        if (!parseListenAddress(value, address)) {
            err << "qingtong-cli: not an address to listen on: " << value << '\n';
            return 2;
        }
        changes.listen = value;
    } else if (arg == "--min-free-mb") {
        std::uint64_t megabytes = 0;
        if (!parseMegabytes(value, megabytes)) {
            err << "qingtong-cli: --min-free-mb takes a whole number of megabytes, not " << value << '\n';
            return 2;
        }
        changes.minFreeMegabytes = megabytes;
    } else if (arg == "--webhooks") {
        // Every piece must be an address: a typing error is never dropped silently.
        std::vector<Text> urls;
        Text piece;
        // The appended space ends the last piece, so "a, b" gives the pieces "a" and "b" through
        // the same code; spaces, tabs and commas all separate, and empty pieces from repeated
        // separators are skipped.
        for (const char c : value + " ") {
            if (c != ' ' && c != '\t' && c != ',') {
                piece.push_back(c);
                continue;
            }
            if (piece.empty())
                continue;
            // Each piece is parsed alone and accepted only if the parser gives back exactly that
            // piece, so one it drops or alters is an error rather than lost.
            if (parseWebhookList(piece) != std::vector<Text>{piece}) {
                err << "qingtong-cli: --webhooks takes http or https addresses only, not " << piece << '\n';
                return 2;
            }
            urls.push_back(piece);
            piece.clear();
        }
        // An empty value gives an empty list, which still counts as a change.
        changes.webhooks = std::move(urls);
    } else {
        // Only --desktop reaches this branch, since the valued check admits four flags.
        if (value != "on" && value != "off") {
            err << "qingtong-cli: --desktop takes on or off, not " << value << '\n';
            return 2;
        }
        changes.desktop = value == "on";
    }
    return 1;
}

int applyServeSettings(Env& env, const ServeSettingChanges& changes)
{
    const Text& dir = env.context.runDirectory;
    auto failed = [&] {
        env.err << "qingtong-cli: could not write " << terminalText(dir) << "/Config.ini\n";
        return 1;
    };
    if (changes.password) {
        std::string password;
        std::string again;
        if (!readSecretLine(env, "新密码: ", password) || password.empty()) {
            env.err << "qingtong-cli: no password given\n";
            return 1;
        }
        // Only a terminal is asked for a second entry; piped input supplies one line.
        if (standardInputIsTerminal() && (!readSecretLine(env, "再输入一次: ", again) || again != password)) {
            env.err << "qingtong-cli: the two passwords differ\n";
            return 1;
        }
        const std::string hash = hashPassword(password);
        // An empty hash is treated as a failed write.
        if (hash.empty() || !savePasswordHash(dir, hash))
            return failed();
    }
    // With both --password and --no-password, the new hash is written first and then overwritten
    // with an empty one.
    if (changes.noPassword && !savePasswordHash(dir, ""))
        return failed();
    if (changes.listen && !saveServerListen(dir, *changes.listen))
        return failed();
    SettingsChange change;
    change.minFreeMegabytes = changes.minFreeMegabytes;
    change.webhooks = changes.webhooks;
    change.desktopNotifications = changes.desktop;
    // changeSettings also puts the values in memory; any failure there is reported as Config.ini
    // not written.
    if (change.any() && !Commands(env.context).changeSettings(change).ok())
        return failed();
    return 0;
}

void printServeSettings(Env& env)
{
    const ServerConfig server = loadServerConfig(env.context.runDirectory);
    const NotifySettings& notify = env.context.notify;
    // An empty listen value in the file is shown as the built-in default address.
    env.out << "listen: " << (server.listen.empty() ? std::string(kDefaultListen) : terminalText(server.listen)) << '\n'
            << "password: " << (server.passwordHash.empty() ? "not set" : "set") << '\n'
            << "minFreeMegabytes: " << notify.minFreeMegabytes() << '\n'
            << "webhooks:";
    for (const Text& url : notify.webhooks())
        env.out << ' ' << terminalText(url);
    env.out << '\n' << "desktopNotifications: " << (notify.desktopNotifications() ? "on" : "off") << '\n';
}

} // namespace qingtong::cli
