#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <stop_token>
#include <string>
#include <vector>

#include "app/RecordSettings.h"
#include "platform/Text.h"

// The command run after each recorded file or each broadcast (an upload, a copy to a NAS):
// a template split into words once, its placeholders filled with the file's facts, each
// value staying inside the argument it stands in, so no nickname or title can add an
// argument, let alone a command. It is run without a shell, with a time limit, retried with
// growing pauses when it fails, and only its success lets deleteAfter remove the files.
namespace qingtong::post {

struct CommandFields {
    Text file;                       // the file (broadcast: its last file)
    Text folder;                     // the folder it lies in
    Text nickname;
    Text userId;
    Text room;
    std::time_t start = 0;           // when the file (broadcast: its first file) began
    std::time_t end = 0;             // when it ended
    double seconds = 0;              // media seconds
    std::uint64_t bytes = 0;         // bytes (broadcast: of all its files)
    int part = 1;                    // the file's number within its broadcast
    int parts = 1;                   // files of the broadcast so far
    std::vector<Text> broadcastFiles;  // every file of the broadcast so far, in order
};

// Splits `command` into words (blanks separate them; "..." and '...' keep blanks inside a
// word and are removed; there are no escapes, so Windows paths keep their backslashes) and
// fills the placeholders {file} {folder} {nickname} {userId} {room} {start} {end} {seconds}
// {bytes} {part} {parts} {broadcastFiles} ("{{" and "}}" stand for braces). {broadcastFiles}
// must be a word of its own and gives one argument per file. {start} and {end} are local
// times as 2026-01-31T20:05:00. The arguments come out UTF-8. False, with `error`, for an
// unknown placeholder, an unclosed brace or quote, or an empty command.
bool expandCommand(const Text& command, const CommandFields& fields, std::vector<std::string>& args,
                   std::string& error);

struct CommandPolicy {
    std::chrono::milliseconds timeout{std::chrono::hours(4)};
    int retries = 3;                                 // further tries after a failed one
    std::chrono::milliseconds firstPause{std::chrono::seconds(30)};  // doubled after each failure
    std::chrono::milliseconds longestPause{std::chrono::minutes(10)};
    std::string logName;                             // prefix of its log lines
};

struct CommandReport {
    bool succeeded = false;
    bool stopped = false;
    int attempts = 0;
    std::string error;               // the last failure, for the row, the log and the webhook
};

// Runs the command until it succeeds, the tries are used up, or a stop. Its output goes to
// the log line by line; each failure is logged with its reason.
CommandReport runCommand(const std::vector<std::string>& args, const CommandPolicy& policy, std::stop_token stop = {});

struct AfterCommandReport {
    bool ran = false;                // false: no command set, or it did not parse (error says)
    CommandReport command;
    std::vector<Text> deleted;       // files removed by deleteAfter
    std::vector<Text> notDeleted;    // files deleteAfter could not remove
};

// The whole step by the settings: expands settings.command for `fields`, runs it, and with
// deleteAfter removes the file (broadcast: every file of the broadcast) only when it
// succeeded. `policy` gives the pauses and log name; its timeout and retries are taken
// from the settings.
AfterCommandReport runAfterCommand(const PostSettings& settings, const CommandFields& fields, CommandPolicy policy,
                                   std::stop_token stop = {});

} // namespace qingtong::post
