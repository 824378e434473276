#include "platform/privateFile.h"

#include <windows.h>

#include "platform/win32Text.h"

namespace qingtong {

using win32::wide;

// The run directory on Windows is in the user's profile, whose access list already keeps
// other users out; the file inherits it.
bool writePrivateFile(const std::string& path, const std::string& data)
{
    const std::wstring target = wide(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(::GetCurrentProcessId());
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
    ok = ::FlushFileBuffers(file) && ok;
    ok = ::CloseHandle(file) && ok;
    if (ok && ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    ::DeleteFileW(temporary.c_str());
    return false;
}

} // namespace qingtong

