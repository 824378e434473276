#pragma once

#include <mutex>
#include <vector>

#include "app/StatusSink.h"

namespace qingtong::test {

// Keeps every status text it is given, from any thread, in order.
class CollectingStatus : public StatusSink {
public:
    void setStatus(const Text& text) override
    {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    std::vector<Text> texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    Text last() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts.empty() ? Text() : m_texts.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Text> m_texts;
};

} // namespace qingtong::test
