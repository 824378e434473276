/*
 * Sends each log message to up to three outputs (a rotating file, standard error, a capture
 * callback), all held in one process-wide State under one mutex. openFile installs or replaces the
 * file sink, setStderr switches standard error on and picks plain or journal form, setCapture sets
 * the callback, and close flushes and drops the file and the standard error output. write builds
 * one spdlog message and hands it to every output that is set, swallowing any exception. text and
 * excerpt turn GBK text or unknown bytes into UTF-8 with control bytes and invalid bytes escaped.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "platform/codePage.h"
#include "platform/files.h"

namespace qingtong::log {

namespace {

constexpr const char* kLogFileName = "qingtong.log";

// Error, and any value outside the enum, reach the final return and map to err.
spdlog::level::level_enum toSpd(Level level)
{
    switch (level) {
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Info:
        return spdlog::level::info;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Error:
        break;
    }
    return spdlog::level::err;
}

// syslog priorities, as the journal reads them from a "<N>" line prefix.
int syslogPriority(Level level)
{
    // As in toSpd, Error and any value outside the enum fall through to priority 3.
    switch (level) {
    case Level::Debug:
        return 7;
    case Level::Info:
        return 6;
    case Level::Warn:
        return 4;
    case Level::Error:
        break;
    }
    return 3;
}

// Every field is read and written only while `mutex` is held, including by the sink, which has no
// lock of its own.
struct State {
    std::mutex mutex;
    // The single-threaded sink variant; the State mutex serialises every call into it.
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file;
    std::unique_ptr<spdlog::pattern_formatter> stderrFormat;
    bool toStderr = false;
    bool journal = false;
    Level stderrLevel = Level::Debug;
    std::function<void(Level, const std::string&)> capture;
};

State& state()
{
    // Created on the first call; initialising a function-local static is thread-safe in C++11.
    static State* s = new State;  // never destroyed: threads may log while the process exits
    return *s;
}

// Four characters for one byte, lower-case hex: 0x1B becomes \x1b.
void appendEscaped(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i)
{
    // Lead bytes C0, C1 and F5 to FF are rejected, and the second-byte checks below reject
    // overlong three- and four-byte forms, UTF-16 surrogates (ED A0 to BF) and code points above
    // U+10FFFF. "\xE2\x80\xA6" gives 3; "\xED\xA0\x80" gives 0. Callers pass only i < s.size().
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        n = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        n = 4;
    else
        return 0;
    // A sequence cut off by the end of the text counts as invalid, so its lead byte is escaped
    // alone.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90)
        || (b0 == 0xF4 && b1 > 0x8F))
        return 0;
    return n;
}

// Valid UTF-8 passes, control characters and invalid bytes are escaped.
std::string sanitise(std::string_view bytes, std::size_t limit)
{
    // `limit` counts input bytes, not output: each escaped byte takes four characters. A valid
    // multibyte sequence that starts before the limit is copied whole even when it runs past it.
    // With limit 3, "abcd" gives "abc…".
    std::string out;
    out.reserve(bytes.size() < limit ? bytes.size() : limit);
    std::size_t i = 0;
    while (i < bytes.size() && i < limit) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                appendEscaped(out, b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t n = utf8SequenceAt(bytes, i);
        if (n == 0) {
            appendEscaped(out, b);
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    // Reached with bytes left over only when the limit stopped the loop.
    if (i < bytes.size())
        out += "\xe2\x80\xa6";  // …
    return out;
}

} // namespace

// The sink is built outside the lock, so writers on other threads are not held up while the file
// is opened. On failure the old file output is dropped as well, and the reason goes straight to
// stderr because the log has no file to take it.
bool openFile(const Text& runDirectory, std::size_t maxBytes, std::size_t keep)
{
    State& s = state();
    const std::string path = nativePath(runDirectory + "/" + kLogFileName);
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> sink;
    try {
        sink = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path, maxBytes, keep);
        // Date and time with milliseconds, the level name, then the message.
        sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    } catch (const std::exception& e) {
        std::lock_guard lock(s.mutex);
        s.file.reset();
        std::fprintf(stderr, "qingtong: can not write the log %s: %s\n", path.c_str(), e.what());
        return false;
    }
    std::lock_guard lock(s.mutex);
    s.file = std::move(sink);
    return true;
}

void setStderr(bool on, Level level)
{
    State& s = state();
    // Read before the lock; a set, non-empty JOURNAL_STREAM selects the journal form below.
    const char* journal = std::getenv("JOURNAL_STREAM");
    std::lock_guard lock(s.mutex);
    s.toStderr = on;
    s.stderrLevel = level;
    s.journal = journal && *journal;
    // Made once and kept; later calls only change the switches and the level.
    if (!s.stderrFormat)
        s.stderrFormat = std::make_unique<spdlog::pattern_formatter>("[%H:%M:%S.%e] [%l] %v");
}

// A failing flush is ignored. The capture callback and the standard error format stay, so later
// writes still reach the capture.
void close()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file) {
        try {
            s.file->flush();
        } catch (...) {
        }
    }
    s.file.reset();
    s.toStderr = false;
}

void setCapture(std::function<void(Level, const std::string&)> capture)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.capture = std::move(capture);
}

// The mutex is held through every output, the capture callback included, so a callback that logs
// would block on this non-recursive mutex.
void write(Level level, std::string_view message)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    try {
        // Built once for all outputs; the source location is empty and the logger name does not
        // appear in either pattern.
        const spdlog::details::log_msg msg(spdlog::source_loc{}, "qingtong", toSpd(level),
                                           spdlog::string_view_t(message.data(), message.size()));
        if (s.file) {
            s.file->log(msg);
            // Warnings and errors are flushed at once so they reach the disk even if the process
            // dies soon after; lower levels may wait in the buffer.
            if (level >= Level::Warn)
                s.file->flush();
        }
        if (s.toStderr && level >= s.stderrLevel) {
            std::string line;
            // Journal form: a Warn line "x" becomes "<4>x\n", with no time because the journal
            // stamps its own.
            if (s.journal) {
                line = "<" + std::to_string(syslogPriority(level)) + ">";
                line.append(message);
                line += '\n';
            } else {
                // stderrFormat is set here, because only setStderr turns toStderr on and it
                // creates the formatter first.
                spdlog::memory_buf_t buffer;
                s.stderrFormat->format(msg, buffer);
                line.assign(buffer.data(), buffer.size());
            }
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        if (s.capture)
            s.capture(level, std::string(message));
    } catch (...) {
        // A log that can not be written must never take the program down with it.
    }
}

// Converted with ansiToUtf8 and then sanitised with no cut; any exception gives an empty string.
std::string text(const Text& gbk)
{
    try {
        const Text utf8 = ansiToUtf8(gbk);
        return sanitise(utf8, utf8.size());
    } catch (...) {
        return {};
    }
}

std::string excerpt(std::string_view bytes, std::size_t limit)
{
    try {
        return sanitise(bytes, limit);
    } catch (...) {
        return {};
    }
}

} // namespace qingtong::log
