/*
 * Tests `process::run` with real programs, plus the Windows command-line quoting. `runCollecting`
 * passes the argument vector and gathers each output line through `onOutput`. The tests check that
 * arguments arrive unchanged, and that an exit status, a signal or a failed start is reported.
 * They also check how output is split into lines, and that a time limit, a stop, or the program's
 * own exit ends any children it left behind. `windowsCommandLine` is checked by parsing its output
 * back with `parseWindowsCommandLine` and comparing the result to the original vector.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;

// Arguments that a shell, or a careless quoting, would take apart or act on.
const std::vector<std::string> kHostileArgs = {
    "plain", "with space", "  leading and trailing  ", "", "a \"quoted\" nick", "semi;colon && rm -rf ~",
    "$(touch /tmp/qingtong-injected)", "`id`", "*", "'single'", "back\\slash\\", "\\\"", "\\\\\"x",
    "tab\there", "主播 小明", "%PATH%", "^&|<>",
};

// The callback appends to `lines` by reference, so the vector must outlive the call.
process::RunResult runCollecting(std::vector<std::string> args, std::vector<std::string>& lines,
                                 std::chrono::milliseconds timeout = 10s, std::stop_token stop = {})
{
    process::RunOptions options;
    options.args = std::move(args);
    options.timeout = timeout;
    options.stop = stop;
    options.onOutput = [&](std::string_view line) { lines.emplace_back(line); };
    return process::run(options);
}

// True once the process is gone (or a zombie no one reaps in this container).
bool processGone(pid_t pid)
{
    // Polls up to 100 times at 20 ms, about two seconds, before giving up.
    for (int i = 0; i < 100; ++i) {
        // Signal 0 only probes; failure means no such process remains.
        if (::kill(pid, 0) != 0)
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The state letter follows ") " after the command name. Searching from the end copes with
        // a name that contains ')'.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Process, ArgumentsArriveUnchanged)
{
    // `printf` reuses its format for each extra argument, so every argument prints as one
    // bracketed line, and an empty one gives "[]".
    std::vector<std::string> args = {"printf", "[%s]\\n"};
    args.insert(args.end(), kHostileArgs.begin(), kHostileArgs.end());
    std::vector<std::string> lines;
    const process::RunResult result = runCollecting(args, lines);
    ASSERT_TRUE(result.succeeded()) << result.error;
    std::vector<std::string> expected;
    for (const std::string& arg : kHostileArgs)
        expected.push_back("[" + arg + "]");
    EXPECT_EQ(lines, expected);
    EXPECT_NE(::access("/tmp/qingtong-injected", F_OK), 0);
}

TEST(Process, ExitStatusAndStartFailuresAreReported)
{
    std::vector<std::string> lines;
    // Stdout and stderr both reach `onOutput`, in the order written.
    process::RunResult failed = runCollecting({"sh", "-c", "echo out; echo err >&2; exit 3"}, lines);
    EXPECT_TRUE(failed.started);
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.error, "exit status 3");
    EXPECT_EQ(lines, (std::vector<std::string>{"out", "err"}));

    lines.clear();
    const process::RunResult missing = runCollecting({"/nonexistent/program", "x"}, lines);
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("can not start"), std::string::npos) << missing.error;

    // Killed by SIGKILL, the shell never exits normally, and the error names the signal.
    const process::RunResult killed = runCollecting({"sh", "-c", "kill -9 $$"}, lines);
    EXPECT_FALSE(killed.exited);
    EXPECT_NE(killed.error.find("signal 9"), std::string::npos) << killed.error;
}

TEST(Process, OutputComesInLines)
{
    std::vector<std::string> lines;
    const std::string longLine(10000, 'x');
    // The output is "one\r\n", "\n", "two\n", 10000 x's, "\n", then "last" with no newline. The CR
    // before LF must be dropped and the empty line kept. The long line comes in pieces of at most
    // 4096, so at least three. The final unterminated line is still delivered.
    ASSERT_TRUE(runCollecting({"printf", "%s\\r\\n\\ntwo\\n%s\\nlast", "one", longLine.c_str()}, lines).succeeded());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "two");
    std::string joined;
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 4096u);
        joined += lines[i];
    }
    EXPECT_EQ(joined, longLine);
    EXPECT_EQ(lines.back(), "last");
}

TEST(Process, TimeLimitEndsTheWholeTree)
{
    test::TempFolder folder;
    const std::string pidFile = folder / "child.pid";
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    // The shell starts a child that would outlive it, then waits.
    const process::RunResult result = runCollecting(
        {"sh", "-c", "sleep 60 & echo $! > \"$0\"; sleep 60", pidFile}, lines, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
    EXPECT_NE(result.error.find("time limit"), std::string::npos) << result.error;
    EXPECT_LT(took, 5s);
    std::ifstream in(pidFile);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    EXPECT_TRUE(processGone(child));
}

TEST(Process, WhatTheProgramLeavesRunningEndsWithIt)
{
    std::vector<std::string> lines;
    // The shell ends at once; its background child still holds the output pipe.
    const auto start = std::chrono::steady_clock::now();
    // The shell exits at once, but the background sleep still holds the output pipe. `run` must
    // return without waiting 60 s for the pipe to close, and the sleep must be ended. Its pid is
    // the only output line.
    const process::RunResult result = runCollecting({"sh", "-c", "sleep 60 & echo $!"}, lines);
    EXPECT_TRUE(result.succeeded()) << result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(processGone(static_cast<pid_t>(std::stol(lines[0]))));
}

TEST(Process, AStopEndsIt)
{
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    const process::RunResult result = runCollecting({"sleep", "60"}, lines, 0ms, source.get_token());
    stopper.join();
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The mask is changed for the calling thread only, then restored before any assertion, so a
// failure can not leave it changed.
TEST(Process, TheChildGetsNoBlockedOrIgnoredSignals)
{
    // This program blocks its stop signals and ignores SIGPIPE; a command must not inherit that.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::vector<std::string> lines;
    // `grep` reads its own /proc status, so the SigBlk and SigIgn lines describe the child itself.
    const process::RunResult result = runCollecting({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, lines);
    sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(result.succeeded()) << result.error;
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        // Each mask is hex, with signal n at bit n-1; SIGTERM (15) is bit 14, for example.
        const unsigned long long mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
        for (const int sig : {SIGTERM, SIGINT, SIGPIPE})
            EXPECT_EQ(mask & (1ull << (sig - 1)), 0u) << line << " signal " << sig;
    }
}

// The C runtime's reading of a command line (the rules CommandLineToArgvW follows), to check
// that the quoting gives every argument back.
std::vector<std::string> parseWindowsCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string program;
    bool quoted = false;
    // The program name ends at the first space or tab outside quotes. Quotes only toggle and
    // backslashes are literal here, so a quote can never be part of the name.
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    args.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes count only when a quote follows. 2n of them give n backslashes and the
            // quote toggles quoting. 2n+1 give n backslashes and a literal quote. For example,
            // five backslashes then a quote yield two backslashes and a quote.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // When not quoted, a space or tab ends the argument and is left for the skip loop;
                // at the end of the line nothing is appended.
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

TEST(Process, WindowsCommandLinesGiveEveryArgumentBack)
{
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"rclone", "move", "a b.flv"}, "rclone move \"a b.flv\""},
        {{"C:\\Program Files\\rclone\\rclone.exe", "x"}, "\"C:\\Program Files\\rclone\\rclone.exe\" x"},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
        {{"p", "C:\\plain\\"}, "p C:\\plain\\"},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases) {
        std::string line, error;
        ASSERT_TRUE(process::windowsCommandLine(c.args, line, error)) << error;
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(parseWindowsCommandLine(line), c.args) << line;
    }
    std::vector<std::string> hostile = {"C:\\Tools\\upload.exe"};
    hostile.insert(hostile.end(), kHostileArgs.begin(), kHostileArgs.end());
    std::string line, error;
    ASSERT_TRUE(process::windowsCommandLine(hostile, line, error)) << error;
    EXPECT_EQ(parseWindowsCommandLine(line), hostile) << line;

    // Refused inputs are no arguments, an empty program, a quote in the program name (which has no
    // escape), and a NUL byte in an argument.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{}, {""}, {"a\"b.exe"}, {"p", std::string("nul\0here", 8)}}) {
        EXPECT_FALSE(process::windowsCommandLine(refused, line, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace qingtong
