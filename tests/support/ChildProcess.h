#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qingtong::test {

struct ProcessResult {
    int code = -1;      // the exit status; -1 when the program did not exit by itself
    std::string out;    // everything it wrote on standard output
    std::string err;    // and on standard error
};

// Runs the program at argv[0] with the arguments that follow, to its end: `input` is its
// standard input, then end of file; the environment is this process's. A program that
// writes nothing for `silence` is killed, so that a hung program fails its test rather than
// holding it.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds silence = std::chrono::seconds(30));

// Starts the program at argv[0] with the arguments that follow and returns at once: its
// standard output goes to `outputFd` when one is given, else with its standard error into the
// file `outputPath` (made anew). The process id; -1 when it could not start.
int spawnProcess(const std::vector<std::string>& argv, const std::string& outputPath, int outputFd = -1);

} // namespace qingtong::test
