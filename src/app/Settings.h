#pragma once

#include <mutex>

#include "app/RecordSettings.h"
#include "platform/Text.h"

namespace qingtong {

// The user settings, shared by the settings window (writer) and the recordings (readers,
// once at their start). Thread-safe.
class Settings {
public:
    Text downloadFolder() const;
    void setDownloadFolder(const Text& folder);
    bool perAuthorFolders() const;
    void setPerAuthorFolders(bool on);
    RecordSettings record() const;
    void setRecord(const RecordSettings& record);
    // What happens to a recording after it (name, container, command, clean-up).
    PostSettings post() const;
    void setPost(const PostSettings& post);

private:
    mutable std::mutex m_mutex;
    Text m_downloadFolder;
    bool m_perAuthorFolders = false;
    RecordSettings m_record;
    PostSettings m_post;
};

} // namespace qingtong
