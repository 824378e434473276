/*
 * Builds and runs the command a user configures to run after a recording. expandCommand splits the
 * command text into arguments, honouring quotes and replacing {name} placeholders with values from
 * CommandFields. runCommand starts the program and retries failures that did start, with pauses
 * that double each time. runAfterCommand joins the two from PostSettings and can delete the
 * recorded files once the command succeeds. One stop token passes through to the child process and
 * to every pause.
 */
#include "post/PostCommand.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/Process.h"
#include "platform/codePage.h"
#include "platform/files.h"
#include "platform/gbkText.h"
#include "platform/localTime.h"
#include "platform/log.h"

namespace qingtong::post {

namespace {

enum class Placeholder { File, Folder, Nickname, UserId, Room, Start, End, Seconds, Bytes, Part, Parts, BroadcastFiles };

struct PlaceholderName {
    const char* name;
    Placeholder placeholder;
};
// The text between braces must equal one of these names exactly, with matching case.
constexpr PlaceholderName kPlaceholders[] = {
    {"file", Placeholder::File},       {"folder", Placeholder::Folder},   {"nickname", Placeholder::Nickname},
    {"userId", Placeholder::UserId},   {"room", Placeholder::Room},       {"start", Placeholder::Start},
    {"end", Placeholder::End},         {"seconds", Placeholder::Seconds}, {"bytes", Placeholder::Bytes},
    {"part", Placeholder::Part},       {"parts", Placeholder::Parts},     {"broadcastFiles", Placeholder::BroadcastFiles},
};

Text localTimeText(std::time_t when) { return formatLocalTime(when, "yyyy-MM-dd'T'", "HH:mm:ss", true); }

Text valueOf(Placeholder placeholder, const CommandFields& f)
{
    switch (placeholder) {
    case Placeholder::File: return f.file;
    case Placeholder::Folder: return f.folder;
    case Placeholder::Nickname: return f.nickname;
    case Placeholder::UserId: return f.userId;
    case Placeholder::Room: return f.room;
    case Placeholder::Start: return localTimeText(f.start);
    case Placeholder::End: return localTimeText(f.end);
    // The seconds are rounded to the nearest whole number, with halves rounded away from zero:
    // 12.5 becomes 13.
    case Placeholder::Seconds: return numberText(std::llround(f.seconds));
    case Placeholder::Bytes: return numberText(static_cast<long long>(f.bytes));
    case Placeholder::Part: return numberText(f.part);
    case Placeholder::Parts: return numberText(f.parts);
    // {broadcastFiles} has no single value, because expandCommand turns it into several separate
    // arguments.
    case Placeholder::BroadcastFiles: break;
    }
    return {};
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Waits `pause` unless a stop comes first; false on a stop.
bool pauseUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop)
{
    // Nothing ever notifies this condition variable. The wait ends when the pause runs out or when
    // a stop is requested on the token, and the predicate that always returns false makes a
    // spurious wakeup keep waiting.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

} // namespace

// Example: "tool {file} 'a b'" gives three words, tool, the file's name and "a b". Words are built
// in the code page's text and turned into UTF-8 only after the whole command has parsed. On any
// error, args stays empty.
bool expandCommand(const Text& command, const CommandFields& fields, std::vector<std::string>& args,
                   std::string& error)
{
    args.clear();
    error.clear();
    std::vector<Text> words;
    Text word;
    bool inWord = false;
    bool wholeList = false;  // the word is exactly {broadcastFiles}
    char quote = 0;
    // Set by any literal text or any other placeholder in the current word. A word that has both
    // this and {broadcastFiles} is an error.
    bool wordHasOther = false;
    // A word made of {broadcastFiles} alone becomes one argument per file, or none when the list
    // is empty. An empty quoted word "" still sets inWord, so it is kept as an empty argument.
    auto endWord = [&] {
        if (!inWord)
            return;
        if (wholeList) {
            if (wordHasOther) {
                error = "{broadcastFiles} must be a word of its own";
                return;
            }
            for (const Text& file : fields.broadcastFiles)
                words.push_back(file);
        } else {
            words.push_back(word);
        }
        word.clear();
        inWord = wholeList = wordHasOther = false;
    };
    for (std::size_t i = 0; i < command.size() && error.empty();) {
        // A two-byte character is copied as it is, so neither of its bytes can be read as a quote,
        // brace or blank.
        const std::size_t length = charLengthAt(command, i);
        const char c = command[i];
        if (length == 2) {
            word.append(command, i, 2);
            inWord = wordHasOther = true;
            i += 2;
            continue;
        }
        if (quote == 0 && isBlank(c)) {
            endWord();
            ++i;
            continue;
        }
        // Inside one kind of quote the other kind is literal: 'a"b' gives a"b. A closing quote
        // does not end the word, so a"b c"d is the single word ab cd.
        if (c == '"' || c == '\'') {
            if (quote == 0) {
                quote = c;
                inWord = true;
            } else if (quote == c) {
                quote = 0;
            } else {
                word += c;
                wordHasOther = true;
            }
            ++i;
            continue;
        }
        // A doubled brace stands for one literal brace: {{ gives { and }} gives }.
        if ((c == '{' || c == '}') && i + 1 < command.size() && command[i + 1] == c) {
            word += c;
            inWord = wordHasOther = true;
            i += 2;
            continue;
        }
        if (c == '}') {
            error = "a \"}\" without \"{\" at " + std::to_string(i + 1) + " (\"}}\" stands for one)";
            break;
        }
        if (c != '{') {
            word += c;
            inWord = wordHasOther = true;
            ++i;
            continue;
        }
        // The name runs to the next "}", and placeholders are expanded inside quotes as well.
        const std::size_t close = command.find('}', i);
        if (close == Text::npos) {
            error = "the \"{\" at " + std::to_string(i + 1) + " is never closed";
            break;
        }
        const Text name = command.substr(i + 1, close - i - 1);
        const PlaceholderName* found = nullptr;
        for (const PlaceholderName& p : kPlaceholders) {
            if (name == p.name)
                found = &p;
        }
        if (!found) {
            error = "unknown placeholder {" + name + "}";
            break;
        }
        inWord = true;
        if (found->placeholder == Placeholder::BroadcastFiles) {
            // A second {broadcastFiles}, or one that follows text in the same word, marks the word
            // as mixed. Text after it is caught by the other branches.
            if (wholeList || !word.empty())
                wordHasOther = true;
            wholeList = true;
        } else {
            word += valueOf(found->placeholder, fields);
            wordHasOther = true;
        }
        i = close + 1;
    }
    if (error.empty() && quote != 0)
        error = std::string("a ") + quote + " is never closed";
    if (error.empty())
        endWord();
    // A command made only of blanks ends up with no words.
    if (error.empty() && words.empty())
        error = "the command is empty";
    if (!error.empty())
        return false;
    for (const Text& w : words)
        args.push_back(ansiToUtf8(w));
    return true;
}

// Runs the program at most 1 + retries times, and negative retries count as zero. Example: with a
// first pause of 2 s and a longest pause of 10 s, the waits are 2, 4, 8, 10 s.
CommandReport runCommand(const std::vector<std::string>& args, const CommandPolicy& policy, std::stop_token stop)
{
    CommandReport report;
    auto pause = policy.firstPause;
    const int tries = 1 + std::max(0, policy.retries);
    for (int attempt = 1; attempt <= tries; ++attempt) {
        process::RunOptions options;
        options.args = args;
        options.timeout = policy.timeout;
        options.stop = stop;
        options.onOutput = [&](std::string_view line) {
            log::info("{}command: {}", policy.logName, log::excerpt(line, 1000));
        };
        report.attempts = attempt;
        const process::RunResult result = process::run(options);
        if (result.succeeded()) {
            report.succeeded = true;
            report.error.clear();
            log::info("{}command {} succeeded{}", policy.logName, log::excerpt(args[0], 200),
                      attempt > 1 ? " on try " + std::to_string(attempt) : std::string());
            return report;
        }
        report.error = result.error.empty() ? "it failed" : result.error;
        if (result.stopped || stop.stop_requested()) {
            report.stopped = true;
            log::warn("{}command {} was stopped", policy.logName, log::excerpt(args[0], 200));
            return report;
        }
        // A retry happens only when the program actually started and tries remain.
        const bool again = result.started && attempt < tries;
        // The pause is written from its millisecond count in seconds, cut to five characters: 2000
        // ms gives "2.000000" and then "2.000".
        log::warn("{}command {} failed on try {} of {}: {}{}", policy.logName, log::excerpt(args[0], 200), attempt,
                  tries, report.error,
                  again ? ", tried again in " + std::to_string(pause.count() / 1000.0).substr(0, 5) + " s"
                        : std::string());
        // A program that can not be started at all will not start on the next try either.
        if (!again)
            return report;
        // A stop during the pause ends the attempts and is reported as stopped, not as failed.
        if (!pauseUnlessStopped(pause, stop)) {
            report.stopped = true;
            return report;
        }
        pause = std::min(pause * 2, policy.longestPause);
    }
    return report;
}

// An empty command leaves the report at its defaults, with ran false. A command that cannot be
// expanded is never run. The timeout and retry count from the settings replace the ones in the
// policy. Files are deleted only after success with deleteAfter set: every broadcast file when the
// setting is per broadcast, otherwise the single file.
AfterCommandReport runAfterCommand(const PostSettings& settings, const CommandFields& fields, CommandPolicy policy,
                                   std::stop_token stop)
{
    AfterCommandReport report;
    if (settings.command.empty())
        return report;
    std::vector<std::string> args;
    std::string error;
    if (!expandCommand(settings.command, fields, args, error)) {
        report.command.error = "the command can not be used: " + error;
        log::warn("{}Config.ini [post] command={}: {}", policy.logName, log::text(settings.command), error);
        return report;
    }
    report.ran = true;
    policy.timeout = std::chrono::seconds(settings.commandTimeoutSeconds);
    policy.retries = settings.commandRetries;
    report.command = runCommand(args, policy, stop);
    if (!report.command.succeeded || !settings.deleteAfter)
        return report;
    std::vector<Text> files = settings.when == PostWhen::Broadcast ? fields.broadcastFiles : std::vector<Text>{};
    // When the broadcast list is empty, the single file is deleted instead.
    if (files.empty() && !fields.file.empty())
        files.push_back(fields.file);
    for (const Text& file : files) {
        if (removeFile(file)) {
            report.deleted.push_back(file);
            log::info("{}deleted {} after the command succeeded", policy.logName, log::text(file));
        } else {
            report.notDeleted.push_back(file);
            log::warn("{}{} could not be deleted after the command succeeded", policy.logName, log::text(file));
        }
    }
    return report;
}

} // namespace qingtong::post
