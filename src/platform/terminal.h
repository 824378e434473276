#pragma once

#include <chrono>
#include <memory>
#include <string>

// The program's standard input as a terminal (console) or a pipe or file.
namespace qingtong {

bool standardInputIsTerminal();

// While it lives, what is typed at the terminal is not shown (for a password). Nothing
// changes when standard input is no terminal.
class HiddenTyping {
public:
    HiddenTyping();
    ~HiddenTyping();
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
    struct Saved;                   // the terminal's settings before, restored at the end
    std::unique_ptr<Saved> m_saved;  // null when nothing was changed
};

enum class InputRead {
    Data,     // bytes were appended
    Nothing,  // nothing came within the time
    End,      // standard input is at its end or can not be read
};

// Waits up to `timeout` for standard input and appends what it has to `text`.
InputRead readStandardInput(std::chrono::milliseconds timeout, std::string& text);

} // namespace qingtong
