#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ServiceSettings.h"
#include "app/UserSettings.h"
#include "platform/Text.h"
#include "schedule/RequestBudget.h"
#include "schedule/Scheduler.h"
#include "service/QueryFailure.h"
#include "service/RefusalSigns.h"

namespace qingtong {

// What the pacing made of one query's end.
struct QueryJudgement {
    schedule::Outcome outcome = schedule::Outcome::Answered;
    RefusalSign sign = RefusalSign::None;
    schedule::BudgetEvent event = schedule::BudgetEvent::None;
};

// Who is checked when, and how fast the service host is asked: the scheduler (with the
// broadcast history beside the list and the users' watch hours) and the host's request
// budget, with the refusal watch that slows the budget down. One per monitoring run; the
// budget is handed from run to run, so a refusal is remembered across a stop and a start.
// Thread-safe.
class CheckPacing {
public:
    CheckPacing(const schedule::Clock& clock, const Text& runDirectory, const ServiceSettings& settings,
                std::shared_ptr<schedule::RequestBudget> budget);
    ~CheckPacing();

    schedule::Scheduler& scheduler() { return *m_scheduler; }
    schedule::RequestBudget& budget() { return *m_budget; }
    const schedule::Clock& clock() const { return m_clock; }

    // Makes the scheduler's users the list's (user ids, GBK): at the first call all are
    // taken as they stand (live and habitual users first), later ones are new.
    void setUsers(const std::vector<Text>& userIds);
    // Reads userSettings.ini again when it changed, and gives the scheduler the watch hours.
    void refreshUserSettings();
    bool insideWatchHours(const Text& userId) const;

    // Judges a query's end (a clear answer has no failure) and tells the budget of it.
    QueryJudgement finished(const Text& userId, const QueryFailure& failure);
    // Writes broadcastHistory.txt when the history changed since the last save.
    void saveHistory();

private:
    const schedule::Clock& m_clock;
    Text m_runDirectory;
    std::shared_ptr<schedule::RequestBudget> m_budget;
    std::unique_ptr<schedule::Scheduler> m_scheduler;
    RefusalWatch m_refusals;

    mutable std::mutex m_mutex;
    bool m_usersSet = false;
    std::set<Text> m_answered;           // users the service answered about: they exist
    std::string m_userSettingsText;      // the file as last read
    bool m_userSettingsRead = false;
    UserSettingsTable m_userSettings;
    std::uint64_t m_savedVersion = 0;
};

// The request budget's settings for the configured pace.
schedule::BudgetSettings budgetSettings(const ServiceSettings& settings);

} // namespace qingtong
