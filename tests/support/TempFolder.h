#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qingtong::test {

// A fresh folder under the system's temporary folder, removed with everything in it. Its
// path is ASCII, so it serves as a GBK path as well as a native one.
class TempFolder {
public:
    TempFolder()
    {
        // A new name taken exclusively: create_directory says false for a name already there.
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("qingtong-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                m_path = candidate.generic_string();
            }
        }
        // Without a folder every path below would name a place under "/": stop here instead.
        if (m_path.empty())
            throw std::runtime_error("no temporary folder could be made in " + base.generic_string());
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Every byte of the file at `path`; "" when it can not be read.
inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace qingtong::test
