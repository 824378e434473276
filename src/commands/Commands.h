#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addobject/AddObject.h"
#include "app/AppContext.h"
#include "app/RecordSettings.h"
#include "monitor/MonitorController.h"
#include "platform/Text.h"

namespace qingtong {

// How a command ended. Every face (window, web server, terminal) decides what to show from
// the code; the reason is for logs and for answers that carry a message.
enum class CommandCode {
    Ok,
    NotSaved,       // applied for this run, but the file that keeps it could not be written
    NoSuchUser,     // no row lists the user
    NotRecording,   // the row has no recording to stop
    EmptyList,      // nothing to monitor
    StartFailed,    // the monitor thread could not be started
};

struct CommandStatus {
    CommandCode code = CommandCode::Ok;
    std::string reason;   // UTF-8; empty when Ok
    bool ok() const { return code == CommandCode::Ok; }
};

// A change of the settings; what is not set stays as it is. Texts are GBK, as Config.ini
// keeps them. Values are taken as they are: each face checks its input before.
struct SettingsChange {
    std::optional<Text> downloadFolder;
    std::optional<bool> perAuthorFolders;
    std::optional<RecordSettings> record;
    std::optional<PostSettings> post;     // what is done after each recording
    std::optional<std::uint64_t> minFreeMegabytes;
    std::optional<std::vector<Text>> webhooks;
    std::optional<bool> desktopNotifications;
    bool any() const
    {
        return downloadFolder || perAuthorFolders || record || post || minFreeMegabytes || webhooks || desktopNotifications;
    }
};

// The commands a user gives, one implementation for the window, the web page and the
// terminal: each face parses its input, calls one of these and shows the status.
//
// A change that can not be written to its file still holds for this run (the settings
// window has always done so and says so); the status is then NotSaved, naming the file.
// The controller is optional: a face that does not monitor (a one-shot terminal command)
// changes the table directly. All methods may be called from any thread; changes of the
// settings files run one at a time.
class Commands {
public:
    explicit Commands(AppContext& context, MonitorController* controller = nullptr);

    CommandStatus changeSettings(const SettingsChange& change);
    // Marks users (GBK ids) "notify only", or takes the mark away; every user must be listed.
    CommandStatus setNotifyOnly(const std::vector<std::pair<Text, bool>>& marks);

    // Deletes the rows (a recording of theirs is stopped first) and saves userList.txt.
    CommandStatus deleteRows(const std::vector<RowId>& ids);
    // Deletes every row that lists the user (UTF-8 id); `removed` counts them.
    CommandStatus deleteUser(const std::string& userId, int& removed);

    // Runs the add batch over the view's lines; `stop` (may be null) fails the lines left.
    BatchCounts addLines(AddView& view, const std::atomic<bool>* stop = nullptr);

    // The monitoring commands; they need the controller.
    CommandStatus startMonitoring();
    void stopMonitoring();
    CommandStatus stopRecording(RowId id);

private:
    bool deleteRow(RowId id);
    CommandStatus saveList();

    AppContext& m_context;
    MonitorController* m_controller;
    std::mutex m_filesMutex;   // one change of Config.ini or notifyOnly.txt at a time
};

} // namespace qingtong
