// The quoting of a Windows command line: pure text work, built on every system so that its
// rules are tested where the tests run.

#include "platform/Process.h"

namespace qingtong::process {

namespace {

bool needsQuotes(const std::string& arg)
{
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// An argument as the C runtime reads it back: inside quotes, backslashes count only before
// a quote (2n backslashes and a quote give n and end the quoted part; 2n+1 and a quote give
// n and a literal quote), so those before a quote or the closing quote are doubled.
void appendQuoted(std::string& line, const std::string& arg)
{
    if (!needsQuotes(arg)) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
            line += '"';
        } else {
            line.append(backslashes, '\\');
            line += c;
        }
        backslashes = 0;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

bool windowsCommandLine(const std::vector<std::string>& args, std::string& line, std::string& error)
{
    line.clear();
    if (args.empty() || args[0].empty()) {
        error = "no program given";
        return false;
    }
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) {
            error = "an argument holds a NUL character";
            return false;
        }
    }
    const std::string& program = args[0];
    if (program.find('"') != std::string::npos) {
        error = "the program's name holds a quote";
        return false;
    }
    if (program.find_first_of(" \t") != std::string::npos)
        line = '"' + program + '"';
    else
        line = program;
    for (std::size_t i = 1; i < args.size(); ++i) {
        line += ' ';
        appendQuoted(line, args[i]);
    }
    return true;
}

} // namespace qingtong::process
