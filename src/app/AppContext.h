#pragma once

#include <condition_variable>
#include <mutex>

#include "app/ListFile.h"
#include "app/MonitorList.h"
#include "app/NotifySettings.h"
#include "app/Settings.h"
#include "app/StatusSink.h"
#include "platform/Text.h"

namespace qingtong {

// What one running program holds: its run directory, the table and the settings.
// The GUI and the headless program each make one; tests make as many as they like.
struct AppContext {
    Text runDirectory;             // GBK, no trailing separator
    MonitorList list;
    Settings settings;
    NotifySettings notify;         // free-space limit, webhooks, notify-only marks
    StatusSink* status = nullptr;  // may be null

    void setStatus(const Text& text) const
    {
        if (status)
            status->setStatus(text);
    }

    // While startupLoad fills the table (on a thread of its own in the window), the table
    // holds only part of userList.txt; saving it then would drop the rest from the file.
    void beginLoad();
    void endLoad();
    void waitUntilLoaded();  // returns at once when no load is under way

    // What the program knows of userList.txt on disk (see Persistence.h).
    ListFileState listFile;

private:
    mutable std::mutex m_loadMutex;
    std::condition_variable m_loadEnded;
    bool m_loading = false;
};

} // namespace qingtong
