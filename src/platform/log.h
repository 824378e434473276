#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/Text.h"

// The program's log: what failed and why, for a user to send when "it never records".
// Lines go to qingtong.log in the run directory (UTF-8, rotated so it never fills a disk),
// optionally to standard error, and to a capture callback in tests. Every routine here may
// be called from any thread, before open() (lines then go only to the other outputs) and
// after close(); none throws.
namespace qingtong::log {

enum class Level { Debug, Info, Warn, Error };

// Starts writing to RUNDIR/qingtong.log (rotated at maxBytes into qingtong.1.log ...,
// keeping `keep` old files). False when the file can not be opened; logging then goes on
// to the other outputs.
bool openFile(const Text& runDirectory, std::size_t maxBytes = 4 * 1024 * 1024, std::size_t keep = 3);
// Lines at `level` and above also go to standard error (the --verbose switch). Under
// systemd (JOURNAL_STREAM set) each line carries its syslog priority prefix instead of a
// time, so the journal files it at the right level.
void setStderr(bool on, Level level = Level::Debug);
// Flushes and closes every output (the file is flushed after each warning or error anyway).
void close();

// Tests: every line (level and UTF-8 message, without time or level prefix) is also handed
// to `capture`; an empty function ends the capture.
void setCapture(std::function<void(Level, const std::string&)> capture);

void write(Level level, std::string_view message);

// A GBK text as it may stand in a log line: UTF-8, control characters shown as \xNN, so a
// remote text can not forge lines. Use for every Text that goes into a message.
std::string text(const Text& gbk);
// The same for bytes that are not known to be text (answers of the service): at most
// `limit` bytes, invalid UTF-8 and control characters escaped, "…" when cut.
std::string excerpt(std::string_view bytes, std::size_t limit = 120);

template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Error, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace qingtong::log
