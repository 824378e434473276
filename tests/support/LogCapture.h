#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace qingtong::test {

// Collects every line the log writes while it lives, from any thread. One capture at a time.
class LogCapture {
public:
    struct Line {
        log::Level level;
        std::string text;
    };

    LogCapture()
    {
        log::setCapture([this](log::Level level, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({level, text});
        });
    }
    ~LogCapture() { log::setCapture({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The texts of the lines at warn level and above.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        for (const Line& line : lines())
            if (line.level >= log::Level::Warn)
                out.push_back(line.text);
        return out;
    }
    // The texts of the lines, at any level, that hold `part`.
    std::vector<std::string> containing(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const Line& line : lines())
            if (line.text.find(part) != std::string::npos)
                out.push_back(line.text);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace qingtong::test
