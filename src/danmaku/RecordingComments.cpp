/*
 * Ties the live-comment connection to the life of one recording. The first opened file starts the
 * client, and each file gets its own comment output timed from the moment it opens. The end of the
 * recording stops the client, closes the output and publishes a final count. Events arrive from
 * the client's thread through onEvents, which passes them to the recorder and throttles updates of
 * the row's comment count. The free functions read and write each user's own choice in the
 * per-user settings file, and they build the factory that decides for each recording whether an
 * observer is made.
 */
#include "danmaku/RecordingComments.h"

#include "app/UserSettings.h"
#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/net/HttpSession.h"

namespace qingtong::danmaku {

namespace {

// Wall-clock time is used for file timing; publishCount uses the steady clock instead because it
// only measures intervals.
std::int64_t unixMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

RecordingComments::RecordingComments(MonitorList& list, RowId row, ClientOptions options,
                                     std::chrono::milliseconds countInterval)
    : m_list(list), m_row(row), m_roomId(options.roomId), m_countInterval(countInterval),
      m_recorder(options.roomId, options.settings.ass), m_client(options, *this)
{
}

RecordingComments::~RecordingComments()
{
    // Stopping the client before closing the recorder keeps events from arriving while the last
    // file's comments are being closed.
    m_client.stop();
    m_recorder.close();
}

void RecordingComments::fileOpened(const std::string& path, flv::FileReason reason)
{
    // The file's first frame is about to be written: its comments are timed from now.
    m_recorder.open(path, unixMsNow());
    (void)reason;
    // Only the first file starts the client. Later files of the same recording reuse the running
    // connection and only switch the recorder's output.
    if (!m_started) {
        m_started = true;
        m_client.start();
    }
}

void RecordingComments::fileClosed(const std::string& path, const flv::FileResult& result)
{
    (void)path;
    // A video removed for holding no media takes its comments with it.
    if (result.bytes == 0)
        m_recorder.discard();
    else
        m_recorder.close();
}

void RecordingComments::recordingEnded(RecordState end, const RecordingSummary& summary)
{
    (void)end;
    (void)summary;
    // Stopping first means no event can land after the close, and the forced publishCount then
    // writes the final count even if the interval has not yet passed.
    m_client.stop();
    m_recorder.close();
    publishCount(true);
    const DanmakuClient::Figures f = m_client.figures();
    // Logs only when a connection was started; a recording that never opened a file has nothing to
    // report.
    if (m_started)
        log::info("live comments of room {}: {} written; {} connections, {} refused, {} failed, {} silent", m_roomId,
                  m_recorder.comments(), f.connections, f.refusals, f.failures, f.silences);
}

void RecordingComments::onEvents(const std::vector<DanmakuEvent>& events)
{
    // Runs on the connection's thread.
    m_recorder.onEvents(events);
    publishCount(false);
}

// Called on the connection's thread while it runs and on the recording's thread once it has
// ended, never on both at once.
void RecordingComments::publishCount(bool now)
{
    const std::uint64_t count = m_recorder.comments();
    const auto time = std::chrono::steady_clock::now();
    // Skips when the count is unchanged, even when forced. Otherwise an unforced update waits
    // until countInterval has passed since the last one: with 2000 ms, changes at 0.5 s and 1.5 s
    // after a publish are held back, and the next event after 2 s publishes the current count.
    if (count == m_published || (!now && time - m_lastCount < m_countInterval))
        return;
    m_lastCount = time;
    m_published = count;
    m_list.updateById(m_row, [count](MonitorRecord& r) { r.comments = count; });
}

// Looks up the id after converting it with utf8ToAnsi, the key form this code uses for the file; a
// user with no entry gives nullopt.
std::optional<bool> userComments(const Text& runDirectory, const std::string& userId)
{
    const UserSettingsLoad load = loadUserSettings(userSettingsPath(runDirectory));
    const auto found = load.users.find(utf8ToAnsi(userId));
    return found == load.users.end() ? std::nullopt : found->second.danmaku();
}

bool setUserComments(const Text& runDirectory, const std::string& userId, std::optional<bool> on)
{
    const Text path = userSettingsPath(runDirectory);
    UserSettingsLoad load = loadUserSettings(path);
    // An unreadable file is left alone, because saving now would write only this user over every
    // other user's settings.
    if (load.state == UserSettingsLoad::State::Unreadable) {
        log::warn("the per-user settings can not be read ({}): not changed", load.why);
        return false;
    }
    const Text user = utf8ToAnsi(userId);
    load.users[user].setDanmaku(on);
    // An entry that holds nothing after clearing is removed instead of being saved empty.
    if (load.users[user].empty())
        load.users.erase(user);
    return saveUserSettings(path, load.users);
}

bool commentsWanted(const DanmakuSettings& settings, const Text& runDirectory, const std::string& userId)
{
    // A user's own choice wins; with none, settings.record decides.
    return userComments(runDirectory, userId).value_or(settings.record);
}

RecordingObserverFactory recordingCommentsFactory(AppContext& context, ClientOptions base)
{
    // The lambda captures context by reference, so the context must outlive the factory; base is
    // copied, and each call works on its own copy.
    return [&context, base](const MonitorRecord& user, RowId row) -> std::shared_ptr<RecordingObserver> {
        ClientOptions options = base;
        options.settings = loadDanmakuSettings(context.runDirectory);
        options.roomId = user.room;
        options.verifyTls = net::strictTls();
        // A recording with no room id never gets comments. The row's count is set to 0 when
        // comments are wanted and reset to empty otherwise, so the list can tell "none yet" from
        // "not recorded".
        const bool wanted = !user.room.empty() && commentsWanted(options.settings, context.runDirectory, user.userId);
        context.list.updateById(row, [wanted](MonitorRecord& r) {
            if (wanted)
                r.comments = 0;
            else
                r.comments.reset();
        });
        if (!wanted)
            return nullptr;
        return std::make_shared<RecordingComments>(context.list, row, std::move(options));
    };
}

} // namespace qingtong::danmaku
