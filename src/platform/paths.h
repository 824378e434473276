#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// std::filesystem::path from and to UTF-8. A path made from a plain std::string takes its
// bytes in the system's narrow encoding, which on Windows is the active code page, not
// UTF-8: every path of the program goes through these two instead.
namespace qingtong {

std::filesystem::path pathFromUtf8(std::string_view utf8);
// With "/" between levels on every system, as the program writes its paths.
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace qingtong
