#include "platform/pathFacts.h"

#include <windows.h>

#include <string>

#include "platform/win32Text.h"

namespace qingtong {

using win32::narrow;
using win32::wide;

// Windows keeps ownership in access lists; a folder the user can open for adding files is
// taken as the user's, which is what the check needs to know.
PathFacts pathFacts(const std::string& path)
{
    PathFacts facts;
    if (path.empty())
        return facts;
    const std::wstring name = wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return facts;
    facts.exists = true;
    facts.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    HANDLE handle = ::CreateFileW(name.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        facts.ownedByUser = true;
        wchar_t buffer[32768];
        const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n > 0 && n < 32768) {
            std::wstring resolved(buffer, n);
            if (resolved.rfind(L"\\\\?\\", 0) == 0)
                resolved.erase(0, 4);
            facts.resolved = narrow(resolved);
        }
        ::CloseHandle(handle);
    }
    return facts;
}

} // namespace qingtong

