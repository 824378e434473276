#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        std::string pattern = (std::filesystem::temp_directory_path() / "qingtong-test-XXXXXX").string();
        // Without a folder every path below would name a place under "/": stop here instead.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary folder could be made from " + pattern);
        m_path = pattern;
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
