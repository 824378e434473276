/*
 * Builds the scheduler from the broadcast history loaded at construction and the configured pace,
 * then keeps it fed. setUsers passes the list's users, refreshUserSettings pushes watch hours only
 * when the settings file's text changed, finished judges a query's end through the refusal watch
 * and reports it to the shared budget, and saveHistory writes the history only when its version
 * has moved. One mutex guards the flags, the answered set, the settings table and the saved
 * version.
 */
#include "monitor/CheckPacing.h"

#include "platform/files.h"
#include "platform/log.h"
#include "schedule/BroadcastHistory.h"

namespace qingtong {

namespace {

// In every case the history is returned as loadHistory left it, so a missing or bad file only
// costs a log line and never stops the scheduler from being built.
schedule::BroadcastHistory loadedHistory(const Text& runDirectory, const schedule::Clock& clock)
{
    schedule::BroadcastHistory history;
    const Text path = schedule::historyPath(runDirectory);
    const schedule::HistoryLoad load = schedule::loadHistory(path, history, clock.now());
    switch (load.state) {
    case schedule::HistoryLoad::State::Missing:
        break;
    case schedule::HistoryLoad::State::Read:
        log::info("broadcast history: {} broadcasts of {} users{}", history.broadcastCount(), history.userCount(),
                  load.badLines > 0 ? ", " + std::to_string(load.badLines) + " lines left out" : std::string());
        break;
    case schedule::HistoryLoad::State::Unreadable:
    case schedule::HistoryLoad::State::Foreign:
        log::warn("{} can not be read as a broadcast history ({}): the scheduler starts without one, and the file is "
                  "kept aside at the next save",
                  log::text(path), load.why);
        break;
    }
    return history;
}

schedule::ScheduleSettings scheduleSettings(const ServiceSettings& settings)
{
    schedule::ScheduleSettings out;
    out.requestsPerSecond = settings.requestsPerSecond;
    out.maxCheckMinutes = settings.maxCheckMinutes;
    return out;
}

} // namespace

schedule::BudgetSettings budgetSettings(const ServiceSettings& settings)
{
    schedule::BudgetSettings out;
    out.requestsPerSecond = settings.requestsPerSecond;
    return out;
}

CheckPacing::CheckPacing(const schedule::Clock& clock, const Text& runDirectory, const ServiceSettings& settings,
                         std::shared_ptr<schedule::RequestBudget> budget)
    : m_clock(clock),
      m_runDirectory(runDirectory),
      m_budget(std::move(budget)),
      m_scheduler(std::make_unique<schedule::Scheduler>(clock, scheduleSettings(settings),
                                                        loadedHistory(runDirectory, clock)))
{
    // The loaded history counts as saved, so saveHistory writes nothing until the scheduler's
    // history version changes.
    m_savedVersion = m_scheduler->historyVersion();
}

CheckPacing::~CheckPacing() = default;

void CheckPacing::setUsers(const std::vector<Text>& userIds)
{
    std::lock_guard lock(m_mutex);
    // The flag given to the scheduler is false only on the very first call and true on every later
    // one.
    if (!m_usersSet) {
        m_scheduler->setUsers(userIds, false);
        m_usersSet = true;
        return;
    }
    m_scheduler->setUsers(userIds, true);
}

void CheckPacing::refreshUserSettings()
{
    const Text path = userSettingsPath(m_runDirectory);
    Bytes bytes;
    const bool read = readWholeFile(path, bytes);
    // An unread file counts as empty text, so a file that vanishes after a nonempty read still
    // differs from the stored text and is loaded again.
    const std::string text = read ? std::string(bytes.begin(), bytes.end()) : std::string();
    std::lock_guard lock(m_mutex);
    // The text is compared before loading, so an unchanged file costs one read and no parse.
    if (m_userSettingsRead && text == m_userSettingsText)
        return;
    UserSettingsLoad load = loadUserSettings(path);
    if (load.state == UserSettingsLoad::State::Unreadable || load.state == UserSettingsLoad::State::NotText)
        log::warn("{} can not be read ({}): no user has watch hours", log::text(path), load.why);
    // Hours that are gone from the file end too.
    for (const auto& [user, settings] : m_userSettings) {
        if (!load.users.contains(user))
            m_scheduler->setWatchHours(user, std::nullopt);
    }
    for (const auto& [user, settings] : load.users)
        m_scheduler->setWatchHours(user, settings.watchHours());
    // The new table is what the next refresh compares against to end dropped users' hours, and
    // what insideWatchHours reads.
    m_userSettings = std::move(load.users);
    m_userSettingsText = text;
    m_userSettingsRead = true;
}

bool CheckPacing::insideWatchHours(const Text& userId) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_userSettings.find(userId);
    // A user with no entry, or an entry without watch hours, is always inside.
    if (found == m_userSettings.end())
        return true;
    const std::optional<schedule::WatchHours> hours = found->second.watchHours();
    const schedule::Millis now = m_clock.now();
    // The minute of the day is taken with the clock's UTC offset at that same instant.
    return !hours || hours->contains(schedule::minuteOfDay(now, m_clock.utcOffsetMinutes(now)));
}

QueryJudgement CheckPacing::finished(const Text& userId, const QueryFailure& failure)
{
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        // Known is read before the insert, so a user's first clear answer is still judged as
        // unknown; an empty id is never recorded.
        known = m_answered.contains(userId);
        if (!failure.failed() && !userId.empty())
            m_answered.insert(userId);
    }
    QueryJudgement judgement;
    judgement.sign = m_refusals.observe(failure, known);
    // A refusal sign outranks a plain failure; with neither, the outcome stays Answered.
    if (judgement.sign != RefusalSign::None)
        judgement.outcome = schedule::Outcome::Refused;
    else if (failure.failed())
        judgement.outcome = schedule::Outcome::Failed;
    // The budget is told outside the mutex.
    judgement.event = m_budget->finished(m_clock.now(), judgement.outcome);
    return judgement;
}

void CheckPacing::saveHistory()
{
    const std::uint64_t version = m_scheduler->historyVersion();
    {
        std::lock_guard lock(m_mutex);
        // The version is read before writing, so a change made during the save leaves the stored
        // version behind and the next call writes again.
        if (version == m_savedVersion)
            return;
    }
    const Text path = schedule::historyPath(m_runDirectory);
    if (!schedule::saveHistory(path, m_scheduler->history())) {
        // The saved version is left as it was, so the next call retries the write.
        log::warn("the broadcast history could not be written to {}; tried again later", log::text(path));
        return;
    }
    std::lock_guard lock(m_mutex);
    m_savedVersion = version;
}

} // namespace qingtong
