/*
 * Carries out changes to settings, notify-only marks and list rows against one AppContext,
 * reporting each outcome as a CommandStatus. Settings and notify-only writes hold m_filesMutex and
 * write the file before setting the value in memory, which is set even when the file fails. Row
 * deletions go through the monitor controller when there is one, otherwise straight to the list,
 * and the list is saved afterwards. Starting and stopping monitoring and recordings call
 * m_controller without a check, so they need a controller.
 */
#include "commands/Commands.h"

#include <set>

#include "app/NotifySettings.h"
#include "app/Persistence.h"
#include "platform/codePage.h"

namespace qingtong {

namespace {

CommandStatus notSaved(const std::string& file)
{
    return {CommandCode::NotSaved, file + " could not be written; the change holds until the program ends"};
}

} // namespace

// m_controller may be null; only deleteRow checks for that.
Commands::Commands(AppContext& context, MonitorController* controller) : m_context(context), m_controller(controller)
{
}

CommandStatus Commands::changeSettings(const SettingsChange& change)
{
    std::lock_guard lock(m_filesMutex);
    const Text& dir = m_context.runDirectory;
    Settings& settings = m_context.settings;
    NotifySettings& notify = m_context.notify;
    // Each save is written before "&& written", so it runs even after an earlier one failed.
    bool written = true;
    // Each value is written to the file first and then put in memory, whether the file took
    // it or not, so what runs is what the user chose.
    if (change.downloadFolder || change.perAuthorFolders) {
        // The two keys of the download folder are always written together.
        const Text folder = change.downloadFolder.value_or(settings.downloadFolder());
        // A value not in the change comes from the current settings: with only perAuthorFolders
        // given, the current folder is written again beside it.
        const bool perAuthor = change.perAuthorFolders.value_or(settings.perAuthorFolders());
        written = saveSettings(dir, folder, perAuthor) && written;
        settings.setDownloadFolder(folder);
        settings.setPerAuthorFolders(perAuthor);
    }
    if (change.record) {
        written = saveRecordSettings(dir, *change.record) && written;
        settings.setRecord(*change.record);
    }
    if (change.post) {
        written = savePostSettings(dir, *change.post) && written;
        settings.setPost(*change.post);
    }
    if (change.minFreeMegabytes) {
        written = saveMinFreeMegabytes(dir, *change.minFreeMegabytes) && written;
        notify.setMinFreeMegabytes(*change.minFreeMegabytes);
    }
    if (change.webhooks) {
        written = saveWebhooks(dir, *change.webhooks) && written;
        notify.setWebhooks(*change.webhooks);
    }
    if (change.desktopNotifications) {
        written = saveDesktopNotifications(dir, *change.desktopNotifications) && written;
        notify.setDesktopNotifications(*change.desktopNotifications);
    }
    // One message names Config.ini, whichever of the saves failed.
    return written ? CommandStatus{} : notSaved("Config.ini");
}

CommandStatus Commands::setNotifyOnly(const std::vector<std::pair<Text, bool>>& marks)
{
    // Every id is checked before anything changes, so one unknown id leaves the file and the marks
    // untouched; ids are ANSI, while the list is searched in UTF-8.
    for (const auto& [userId, on] : marks) {
        if (userId.empty() || m_context.list.findUser(ansiToUtf8(userId)) < 0)
            return {CommandCode::NoSuchUser, "no row lists the user " + ansiToUtf8(userId)};
    }
    std::lock_guard lock(m_filesMutex);
    // A copy of the current set; marks are applied in order, so for a repeated user the last one
    // wins: (a, on) then (a, off) leaves a out.
    std::set<Text> users = m_context.notify.notifyOnlyUsers();
    for (const auto& [userId, on] : marks) {
        if (on)
            users.insert(userId);
        else
            users.erase(userId);
    }
    const bool written = saveNotifyOnlyUsers(m_context.runDirectory, users);
    // One by one, so that every listener hears of each user whose mark changed.
    for (const auto& [userId, on] : marks)
        m_context.notify.setNotifyOnly(userId, on);
    return written ? CommandStatus{} : notSaved(kNotifyOnlyFileName);
}

bool Commands::deleteRow(RowId id)
{
    return m_controller ? m_controller->deleteRow(id) : m_context.list.deleteRowById(id);
}

CommandStatus Commands::saveList()
{
    std::string why;
    if (!saveMonitorList(m_context, &why))
        return {CommandCode::NotSaved, "the list could not be saved: " + why};
    return {};
}

CommandStatus Commands::deleteRows(const std::vector<RowId>& ids)
{
    // Results of the individual deletions are ignored; the list is saved in any case.
    for (const RowId id : ids)
        deleteRow(id);
    return saveList();
}

CommandStatus Commands::deleteUser(const std::string& userId, int& removed)
{
    removed = 0;
    // findUser is run again after each deletion because rows shift; an id of 0 or a refused
    // deletion ends the loop, which could otherwise find the same row forever.
    for (int row = m_context.list.findUser(userId); row >= 0; row = m_context.list.findUser(userId)) {
        const RowId id = m_context.list.idOf(row);
        if (id == 0 || !deleteRow(id))
            break;
        ++removed;
    }
    // Nothing is saved when no row went.
    if (removed == 0)
        return {CommandCode::NoSuchUser, "no row lists this user id"};
    return saveList();
}

BatchCounts Commands::addLines(AddView& view, const std::atomic<bool>* stop)
{
    return addObjectBatch(m_context, view, stop);
}

CommandStatus Commands::startMonitoring()
{
    switch (m_controller->startMonitoring()) {
    // A monitor that is already running counts as success.
    case StartResult::Started:
    case StartResult::AlreadyRunning:
        return {};
    case StartResult::EmptyList:
        return {CommandCode::EmptyList, "the list is empty"};
    case StartResult::Failed:
        break;
    }
    return {CommandCode::StartFailed, "the monitor could not be started"};
}

void Commands::stopMonitoring()
{
    m_controller->stopMonitoring();
}

CommandStatus Commands::stopRecording(RowId id)
{
    // Any result other than Requested is reported as the row not recording.
    if (m_controller->stopDownload(id) == StopDownloadResult::Requested)
        return {};
    return {CommandCode::NotRecording, "the row is not recording"};
}

} // namespace qingtong
