/*
 * Converts between UTF-8 text and std::filesystem::path by copying bytes through std::u8string,
 * with no code-page conversion.
 */
#include "platform/paths.h"

namespace qingtong {

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace qingtong
