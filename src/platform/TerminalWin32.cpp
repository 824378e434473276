#include "platform/terminal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <thread>

namespace qingtong {
namespace {

HANDLE standardInput() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

InputRead readSome(HANDLE handle, std::string& text)
{
    char buffer[65536];
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr) || n == 0)
        return InputRead::End;
    text.append(buffer, n);
    return InputRead::Data;
}

} // namespace

struct HiddenTyping::Saved {
    DWORD mode = 0;
};

bool standardInputIsTerminal() { return isConsole(standardInput()); }

HiddenTyping::HiddenTyping()
{
    const HANDLE input = standardInput();
    DWORD mode = 0;
    if (!isConsole(input) || !::GetConsoleMode(input, &mode))
        return;
    m_saved = std::make_unique<Saved>(Saved{mode});
    ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

HiddenTyping::~HiddenTyping()
{
    if (m_saved)
        ::SetConsoleMode(standardInput(), m_saved->mode);
}

InputRead readStandardInput(std::chrono::milliseconds timeout, std::string& text)
{
    const HANDLE input = standardInput();
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return InputRead::End;
    switch (::GetFileType(input)) {
    case FILE_TYPE_PIPE: {
        // A pipe can not be waited on: ask how much it holds, in small steps.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
                return InputRead::End;  // the writer has gone
            if (available > 0)
                return readSome(input, text);
            if (std::chrono::steady_clock::now() >= until)
                return InputRead::Nothing;
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(10)));
        }
    }
    case FILE_TYPE_CHAR:
        if (isConsole(input)) {
            // The console is signalled for any input event; a line is read once it has come
            // (a Ctrl-C also ends the read).
            const DWORD waited = ::WaitForSingleObject(input, static_cast<DWORD>(timeout.count()));
            if (waited == WAIT_TIMEOUT)
                return InputRead::Nothing;
            if (waited != WAIT_OBJECT_0)
                return InputRead::End;
        }
        return readSome(input, text);
    default:
        return readSome(input, text);  // a file is always ready
    }
}

} // namespace qingtong
