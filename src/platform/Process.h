#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Running another program: its arguments handed over exactly as given (never through a
// shell), its output read line by line, a time limit after which it is ended together with
// every process it started, and a stop token that ends it the same way.
namespace qingtong::process {

struct RunOptions {
    // The program and its arguments, UTF-8. A program without a path separator is looked up
    // on PATH.
    std::vector<std::string> args;
    // Ended (with everything it started) after this; zero or less: no limit.
    std::chrono::milliseconds timeout{0};
    // A stop request ends it the same way.
    std::stop_token stop;
    // Each line it writes to standard output or standard error (both go to one pipe), without
    // the line end; an over-long line comes in pieces. Called on the calling thread.
    std::function<void(std::string_view line)> onOutput;
};

struct RunResult {
    bool started = false;   // false: the program could not be started (`error` says why)
    bool exited = false;    // it ended by itself with `exitCode` (else by a signal or was ended)
    int exitCode = -1;
    bool timedOut = false;  // ended by the time limit
    bool stopped = false;   // ended by the stop token
    std::string error;      // why it could not be started, or how it ended when not by itself

    bool succeeded() const { return started && exited && exitCode == 0 && !timedOut && !stopped; }
};

// Runs the program to its end and waits for it. Standard input is empty. When the program
// itself has ended, whatever it left running in its process group (Windows: its job) is
// ended too, so nothing it started outlives it. Never throws.
RunResult run(const RunOptions& options);

// How long the processes get to end after a polite request (SIGTERM; on Windows there is no
// such request and the tree is ended at once) before they are killed.
inline constexpr std::chrono::milliseconds kEndGrace{2000};

// The command line CreateProcessW takes for `args`, each argument quoted so that the C
// runtime's parser (and CommandLineToArgvW) gives it back unchanged. The program (first
// argument) is only put in quotes, since its parser takes no backslash escapes. False (with
// `error`) for what no command line can carry: an empty program, a quote in the program, or
// a NUL character.
bool windowsCommandLine(const std::vector<std::string>& args, std::string& line, std::string& error);

} // namespace qingtong::process
