#pragma once

#include <string>

// Where the program and its user's files are, as UTF-8 with "/" between levels.
namespace qingtong {

// The folder of the running executable; "" when unknown.
std::string executableFolder();

// The per-user folder of the program's files, for when the executable's folder can not be
// written: $XDG_DATA_HOME/qingtong or ~/.local/share/qingtong on POSIX,
// %LOCALAPPDATA%/qingtong on Windows. Not created here; "" when unknown.
std::string userDataFolder();

// Whether this user may make files in the folder.
bool isWritableFolder(const std::string& utf8Folder);

} // namespace qingtong
