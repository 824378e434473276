/*
 * Runs helper programs for tests through posix_spawn. runProcess gives the child an in-memory file
 * as standard input and reads its standard output and standard error from two pipes with poll
 * until both reach end of file. It then reaps the child and reports its exit status. spawnProcess
 * only starts a program with its output redirected and leaves waiting for it to the caller.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qingtong::test {

namespace {

// Standard input as a memory file: the program reads it at its own pace and no write of
// ours can block on a full pipe or meet a reader that has gone.
int inputFile(const std::string& input)
{
    const int fd = ::memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    // write may take only part of the input, so this loops until all of it is written; a zero or
    // negative count closes the file and returns -1.
    while (done < input.size()) {
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    // The dup2 in the child shares this descriptor's offset, which was rewound above, so the child
    // reads the input from its first byte.
    return fd;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::milliseconds silence)
{
    ProcessResult result;
    if (argv.empty())
        return result;
    const int in = inputFile(input);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (in < 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        for (int fd : {in, outPipe[0], outPipe[1]})
            if (fd >= 0)
                ::close(fd);
        return result;
    }

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    // args points into argv's strings, which outlive the spawn.
    const bool started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    // The parent must close its write ends next; otherwise the read ends would never report end of
    // file and the loop would run until the silence limit killed the child.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (started && open > 0) {
        // The silence limit restarts with each wait: under the default 30 seconds, a program
        // printing every 29 seconds keeps running, while one quiet for 30 seconds is killed, as it
        // is on a poll error.
        if (::poll(fds, 2, static_cast<int>(silence.count())) <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR lead to a read as well, and a read returning 0 or an error
            // retires that stream; poll skips a negative fd.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (!started)
        return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child, or one ended by a signal, reports -1.
    result.code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int spawnProcess(const std::vector<std::string>& argv, const std::string& outputPath, int outputFd)
{
    // The copy lets data() give the writable char pointers that posix_spawn's signature takes.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With outputFd, only standard output is redirected and standard error stays this process's;
    // otherwise the file is opened as descriptor 1 in the child and duplicated onto 2.
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

} // namespace qingtong::test
