// Processes on POSIX systems: posix_spawnp into a process group of its own, one pipe for
// standard output and standard error, the group signalled as a whole to end the tree.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Process.h"

extern char** environ;

namespace qingtong::process {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = 4096;
constexpr int kPollMs = 50;
// After the program has ended, how long its output is read on while something it started
// outside its group still holds the pipe.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Gathers output into lines for the caller.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(std::string_view)>& sink) : m_sink(sink) {}
    void add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (c == '\n') {
                emit();
                continue;
            }
            m_line += c;
            if (m_line.size() >= kMaxLine)
                emit();
        }
    }
    void finish()
    {
        if (!m_line.empty())
            emit();
    }

private:
    void emit()
    {
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        if (m_sink)
            m_sink(m_line);
        m_line.clear();
    }
    const std::function<void(std::string_view)>& m_sink;
    std::string m_line;
};

// The spawn attributes and file actions, released however the start ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// True once the process has ended; it is left a zombie (WNOWAIT), so its id, which is also
// its group's, can not be taken by another process while the group is signalled.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;  // nothing to wait for: treat as ended
    }
    return info.si_pid == pid;
}

// Reads what is there (waiting at most `waitMs`); false at the end of the output.
bool readSome(int fd, int waitMs, LineSplitter& lines)
{
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready <= 0)
        return true;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            lines.add(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

} // namespace

RunResult run(const RunOptions& options)
{
    RunResult result;
    if (options.args.empty() || options.args[0].empty()) {
        result.error = "no program given";
        return result;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = std::string("no pipe for its output: ") + std::strerror(errno);
        return result;
    }

    pid_t pid = -1;
    int spawnError = 0;
    {
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], 2);
        // A group of its own (so the tree can be signalled as one), no blocked signals and
        // every signal at its default: this program blocks its stop signals and ignores
        // SIGPIPE, and a child would inherit both.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        posix_spawnattr_setsigmask(&setup.attributes, &none);
        posix_spawnattr_setsigdefault(&setup.attributes, &all);
        posix_spawnattr_setflags(&setup.attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (const std::string& arg : options.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        spawnError = ::posix_spawnp(&pid, options.args[0].c_str(), &setup.actions, &setup.attributes, argv.data(),
                                    environ);
    }
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        result.error = "can not start " + options.args[0] + ": " + std::strerror(spawnError);
        return result;
    }
    result.started = true;
    const int out = pipeFds[0];
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    LineSplitter lines(options.onOutput);

    const auto start = Clock::now();
    const bool limited = options.timeout.count() > 0;
    bool open = true;
    bool ended = false;
    while (!ended) {
        if (open)
            open = readSome(out, kPollMs, lines);
        else
            ::poll(nullptr, 0, kPollMs);
        ended = hasEnded(pid);
        if (ended)
            break;
        if (options.stop.stop_requested())
            result.stopped = true;
        else if (limited && Clock::now() - start >= options.timeout)
            result.timedOut = true;
        if (result.stopped || result.timedOut) {
            ::kill(-pid, SIGTERM);
            const auto asked = Clock::now();
            while (!(ended = hasEnded(pid)) && Clock::now() - asked < kEndGrace) {
                if (open)
                    open = readSome(out, kPollMs, lines);
                else
                    ::poll(nullptr, 0, kPollMs);
            }
            break;
        }
    }
    // Whatever the program left running in its group ends with it.
    ::kill(-pid, SIGKILL);
    const auto drainStart = Clock::now();
    while (open && Clock::now() - drainStart < kDrainLimit)
        open = readSome(out, kPollMs, lines);
    ::close(out);
    lines.finish();

    int status = 0;
    pid_t reaped = -1;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != pid) {
        // Someone else took its exit status (SIGCHLD ignored makes the system do that): its
        // success can not be known, so it is not claimed.
        result.error = std::string("its exit status could not be read: ") + std::strerror(errno);
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    }
    if (result.timedOut)
        result.error = "ended after the time limit of " + std::to_string(options.timeout.count()) + " ms";
    else if (result.stopped)
        result.error = "ended by a stop";
    else if (WIFSIGNALED(status))
        result.error = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " ("
            + ::strsignal(WTERMSIG(status)) + ")";
    else if (result.exitCode != 0)
        result.error = "exit status " + std::to_string(result.exitCode);
    return result;
}

} // namespace qingtong::process

#endif
