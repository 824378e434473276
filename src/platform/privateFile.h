#pragma once

#include <string>

namespace qingtong {

// Writes `data` as the whole of the file at `path` (UTF-8) so that only this user can read
// it (mode 0600 here; a user's own folder on Windows). The file is made anew under a
// temporary name and then takes the name, so it is never readable by others in between,
// and a link at the name is replaced, never followed. False when it could not be written.
bool writePrivateFile(const std::string& path, const std::string& data);

} // namespace qingtong
