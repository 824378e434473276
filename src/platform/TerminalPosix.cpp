/*
 * Keeps typed text off the screen and reads standard input without blocking past a timeout, for
 * POSIX terminals. HiddenTyping turns echo off for as long as it lives and puts the saved settings
 * back when destroyed.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qingtong {

struct HiddenTyping::Saved {
    termios settings {};
};

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

HiddenTyping::HiddenTyping()
{
    termios saved {};
    // Nothing is saved when input is not a terminal, so the destructor then does nothing.
    if (!standardInputIsTerminal() || ::tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    m_saved = std::make_unique<Saved>(Saved{saved});
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
}

HiddenTyping::~HiddenTyping()
{
    // TCSAFLUSH also drops input typed but not yet read.
    if (m_saved)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved->settings);
}

InputRead readStandardInput(std::chrono::milliseconds timeout, std::string& text)
{
    pollfd fd {STDIN_FILENO, POLLIN, 0};
    // A negative timeout makes poll wait until input comes.
    const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
    // An interrupted poll counts as no input; any other failure ends input.
    if (ready < 0 && errno != EINTR)
        return InputRead::End;
    if (ready <= 0)
        return InputRead::Nothing;
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return InputRead::Nothing;
    // A read of 0 bytes is end of file, as after Ctrl-D or a closed pipe.
    if (n <= 0)
        return InputRead::End;
    text.append(buffer, static_cast<std::size_t>(n));
    return InputRead::Data;
}

} // namespace qingtong
