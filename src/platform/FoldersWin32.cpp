/*
 * Windows versions of the folder queries: the executable's folder, a qingtong folder under an
 * absolute LOCALAPPDATA, and a writability test that creates a file. Each gives an empty string or
 * false when no answer can be had.
 */
#include "platform/folders.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace qingtong {

std::string executableFolder()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the name was cut off, so the buffer doubles, 260
        // to 520, and the call repeats.
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);  // cut off: a longer path
    }
    return utf8FromPath(std::filesystem::path(name).parent_path());
}

std::string userDataFolder()
{
    const wchar_t* const variable = L"LOCALAPPDATA";
    const DWORD size = ::GetEnvironmentVariableW(variable, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(variable, value.data(), size);
    // The first call gives the size with its terminating NUL, the second the length without it; a
    // result not below size means the variable grew in between.
    if (n == 0 || n >= size)
        return {};
    value.resize(n);
    const std::filesystem::path base(value);
    if (!base.is_absolute())
        return {};
    return utf8FromPath(base / L"qingtong");
}

bool isWritableFolder(const std::string& utf8Folder)
{
    // The folder's attributes say nothing of its access rights: making a file there tells.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path probe = pathFromUtf8(utf8Folder)
            / (L".qingtong-write-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
        // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, and only a name
        // already taken leads to the next of the 16 names.
        const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

} // namespace qingtong
