/*
 * Each accessor takes the one mutex and copies its field in or out. A reader therefore gets a
 * whole RecordSettings or PostSettings exactly as one setter left it, never half of an update
 * running on another thread.
 */
#include "app/Settings.h"

namespace qingtong {

Text Settings::downloadFolder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloadFolder;
}

void Settings::setDownloadFolder(const Text& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_downloadFolder = folder;
}

bool Settings::perAuthorFolders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_perAuthorFolders;
}

void Settings::setPerAuthorFolders(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_perAuthorFolders = on;
}

// Returned by value, so the caller's copy is unaffected by later setRecord calls.
RecordSettings Settings::record() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}

void Settings::setRecord(const RecordSettings& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = record;
}

PostSettings Settings::post() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_post;
}

void Settings::setPost(const PostSettings& post)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_post = post;
}

} // namespace qingtong
