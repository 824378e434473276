// qingtong-cli add: resolves share links, web links and share messages into users and adds
// them to the list, as the add window does, saving the list after each user.

#include <atomic>
#include <ctime>
#include <iostream>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "addobject/AddObject.h"
#include "cli/Cli.h"
#include "platform/codePage.h"
#include "platform/stopEvents.h"
#include "platform/terminal.h"

namespace qingtong::cli {

namespace {

const char* const kHelp =
    "usage: qingtong-cli [--dir DIR] add [LINE...]\n"
    "Adds one monitored user per LINE (read from standard input, one per line, when no LINE\n"
    "is given). A line may be a user's short share link, a web link of a user's page, a live\n"
    "room's short share link (adds the room's owner while the room is live), or a share\n"
    "message of a home page or a live room holding its code. A user already listed is\n"
    "updated in place. The list is saved after each user, so Ctrl-C, SIGTERM or SIGHUP ends\n"
    "the run with every user added so far saved.\n"
    "Exit code: 0 when every line was added; 1 when a line failed, the run was stopped\n"
    "before every line was tried, or the list could not be saved; 2 for a bad argument.\n";

// The add window's part played by the terminal: progress lines on standard output.
class TerminalAddView : public AddView {
public:
    TerminalAddView(Text input, std::ostream& out) : m_input(std::move(input)), m_out(out) {}

    Text inputText() override { return m_input; }
    void setButtonEnabled(bool) override {}
    void setLabel(const Text&) override {}  // the same texts reach setStatus
    void setStatus(const Text& text) override { m_out << ansiToUtf8(text) << std::endl; }

private:
    Text m_input;
    std::ostream& m_out;
};

// All of standard input, read so that a stop ends the wait for it (someone typing lines at
// the terminal). False when stopped.
bool readStandardInput(Env& env, const std::atomic<bool>& stop, std::string& text)
{
    if (&env.in != &std::cin) {
        text.assign(std::istreambuf_iterator<char>(env.in), std::istreambuf_iterator<char>());
        return true;
    }
    while (!stop.load()) {
        if (qingtong::readStandardInput(std::chrono::milliseconds(100), text) == InputRead::End)
            return true;
    }
    return false;
}

int runAdd(Env& env, const std::vector<std::string>& args)
{
    std::vector<std::string> lines;
    bool onlyLines = false;
    for (const std::string& arg : args) {
        if (!onlyLines && (arg == "-h" || arg == "--help")) {
            env.out << kHelp;
            return 0;
        }
        if (!onlyLines && arg == "--") {
            onlyLines = true;
            continue;
        }
        if (!onlyLines && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            env.err << "qingtong-cli add: unknown option " << arg << "\n" << kHelp;
            return 2;
        }
        lines.push_back(arg);
    }

    std::atomic<bool> stop{false};
    // The stop events (held since the program's start) raise `stop`.
    const StopListener waiter([&stop](int) { stop = true; });

    // The batch reads the window's text, in the table's code page; it splits it into lines
    // at CR LF, LF and a lone CR alike. An argument is one line whatever it holds.
    Text input;
    if (lines.empty() && args.empty()) {
        std::string typed;
        if (!readStandardInput(env, stop, typed)) {
            env.err << "qingtong-cli add: stopped before any line was read\n";
            return 1;
        }
        input = utf8ToAnsi(typed);
    }
    for (const std::string& line : lines) {
        std::string oneLine = line;
        for (char& c : oneLine)
            if (c == '\r' || c == '\n')
                c = ' ';
        input += utf8ToAnsi(oneLine) + "\r\n";
    }

    TerminalAddView view(input, env.out);
    const BatchCounts counts = addObjectBatch(env.context, view, &stop);
    if (!counts.saved)
        env.err << "qingtong-cli: the list could not be saved: " << counts.saveError << "\n";
    if (counts.notTried > 0)
        env.err << "qingtong-cli add: stopped; " << counts.notTried << " lines not tried\n";
    return counts.failure == 0 && counts.notTried == 0 && counts.saved ? 0 : 1;
}

} // namespace

QINGTONG_CLI_COMMAND_TAKING_SIGNALS(add, "add [LINE...]", runAdd)

} // namespace qingtong::cli
