// Processes on Windows: CreateProcessW with a command line quoted for the C runtime's
// parser, the process and everything it starts held in a job object (so the tree ends as
// one), one pipe for standard output and standard error read by a thread of its own.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace qingtong::process {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLine = 4096;
constexpr DWORD kPollMs = 50;

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string systemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer)
        LocalFree(buffer);
    return text + " (error " + std::to_string(code) + ")";
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    HANDLE* out() { return &m_h; }
    bool valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (valid())
            CloseHandle(m_h);
        m_h = nullptr;
    }

private:
    HANDLE m_h = nullptr;
};

// A batch file would be run by cmd.exe, which parses the command line by rules of its own
// (where a quoted argument can still run commands): such programs are refused.
bool isBatchFile(const std::string& program)
{
    if (program.size() < 4)
        return false;
    std::string tail = program.substr(program.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".bat" || tail == ".cmd";
}

} // namespace

RunResult run(const RunOptions& options)
{
    RunResult result;
    std::string line;
    if (!windowsCommandLine(options.args, line, result.error))
        return result;
    if (isBatchFile(options.args[0])) {
        result.error = "a batch file can not be run with its arguments kept apart; run cmd.exe with /c explicitly";
        return result;
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) {
        result.error = "no pipe for its output: " + systemMessage(GetLastError());
        return result;
    }
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr));

    // Everything the program starts stays in the job; closing the job's last handle ends it.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        result.error = "no job object: " + systemMessage(GetLastError());
        return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Only the three standard handles are inherited, not every inheritable handle of this
    // program's other threads.
    HANDLE inherited[] = {writeEnd.get(), nul.get()};
    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    std::vector<unsigned char> attributeStore(attributeBytes);
    auto* attributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
    if (!InitializeProcThreadAttributeList(attributeList, 1, 0, &attributeBytes)
        || !UpdateProcThreadAttribute(attributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      (nul.valid() ? 2 : 1) * sizeof(HANDLE), nullptr, nullptr)) {
        result.error = "no process attributes: " + systemMessage(GetLastError());
        return result;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    startup.lpAttributeList = attributeList;
    PROCESS_INFORMATION info{};
    std::wstring commandLine = wide(line);
    // Started suspended and put in the job before it runs, so nothing it starts escapes.
    const BOOL created = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT
                                            | EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD createError = GetLastError();
    DeleteProcThreadAttributeList(attributeList);
    writeEnd.reset();
    nul.reset();
    if (!created) {
        result.error = "can not start " + options.args[0] + ": " + systemMessage(createError);
        return result;
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), 1);
        result.error = "can not hold " + options.args[0] + " in a job: " + systemMessage(error);
        return result;
    }
    ResumeThread(thread.get());
    result.started = true;

    // The output is read on a thread of its own (an anonymous pipe can not be waited on);
    // the lines are handed to the caller here, on the calling thread.
    std::mutex lock;
    std::string pendingBytes;
    std::thread reader([&] {
        char buffer[8192];
        DWORD n = 0;
        while (ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> guard(lock);
            pendingBytes.append(buffer, n);
        }
    });
    std::string partial;
    auto deliver = [&](bool last) {
        std::string bytes;
        {
            std::lock_guard<std::mutex> guard(lock);
            bytes.swap(pendingBytes);
        }
        for (const char c : bytes) {
            if (c == '\n' || partial.size() >= kMaxLine) {
                if (!partial.empty() && partial.back() == '\r')
                    partial.pop_back();
                if (options.onOutput)
                    options.onOutput(partial);
                partial.clear();
                if (c == '\n')
                    continue;
            }
            partial += c;
        }
        if (last && !partial.empty() && options.onOutput)
            options.onOutput(partial);
    };

    const auto start = Clock::now();
    const bool limited = options.timeout.count() > 0;
    for (;;) {
        if (WaitForSingleObject(process.get(), kPollMs) == WAIT_OBJECT_0)
            break;
        deliver(false);
        if (options.stop.stop_requested())
            result.stopped = true;
        else if (limited && Clock::now() - start >= options.timeout)
            result.timedOut = true;
        if (result.stopped || result.timedOut) {
            // Windows has no polite request that reaches a console program in another
            // process group: the tree is ended at once.
            TerminateJobObject(job.get(), 1);
            WaitForSingleObject(process.get(), static_cast<DWORD>(kEndGrace.count()));
            break;
        }
    }
    // Whatever the program left running ends with it. No process can leave the job, so once
    // they are gone every write end of the pipe is closed and the reader sees the end.
    TerminateJobObject(job.get(), 1);
    reader.join();
    deliver(true);

    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    if (!result.stopped && !result.timedOut) {
        result.exited = true;
        result.exitCode = static_cast<int>(code);
    }
    if (result.timedOut)
        result.error = "ended after the time limit of " + std::to_string(options.timeout.count()) + " ms";
    else if (result.stopped)
        result.error = "ended by a stop";
    else if (result.exitCode != 0)
        result.error = "exit status " + std::to_string(result.exitCode);
    return result;
}

} // namespace qingtong::process

#endif
