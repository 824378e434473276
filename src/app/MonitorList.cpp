#include "app/MonitorList.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <unordered_map>

#include "platform/Mutex.h"

namespace qingtong {
namespace {

// The tables whose changes this thread is delivering right now, so a change made from
// inside a listener is queued for the running delivery instead of waiting for itself. Each
// delivery marks itself on its stack; the thread keeps only a plain pointer to the innermost
// mark (an object with a destructor in thread-local storage is not safe at thread exit with
// every threads library).
struct DeliveryMark;
thread_local const DeliveryMark* t_innermost = nullptr;

struct DeliveryMark {
    explicit DeliveryMark(const void* table) : table(table), outer(t_innermost) { t_innermost = this; }
    ~DeliveryMark() { t_innermost = outer; }
    DeliveryMark(const DeliveryMark&) = delete;
    DeliveryMark& operator=(const DeliveryMark&) = delete;

    const void* const table;
    const DeliveryMark* const outer;
};

bool deliveringOnThisThread(const void* table)
{
    for (const DeliveryMark* mark = t_innermost; mark; mark = mark->outer)
        if (mark->table == table)
            return true;
    return false;
}

} // namespace

struct MonitorList::Impl {
    struct Row {
        RowId id;
        MonitorRecord record;
    };

    mutable Mutex tableMutex;
    std::vector<Row> rows QINGTONG_GUARDED_BY(tableMutex);
    // Index of each row by identity.
    std::unordered_map<RowId, std::size_t> position QINGTONG_GUARDED_BY(tableMutex);
    RowId nextId QINGTONG_GUARDED_BY(tableMutex) = 1;
    // Changes not yet delivered, in the order they were made.
    std::deque<Change> pending QINGTONG_GUARDED_BY(tableMutex);

    Mutex deliveryMutex;        // one delivery at a time, so listeners see the order
    Mutex listenerMutex;
    std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners QINGTONG_GUARDED_BY(listenerMutex);
    int nextToken QINGTONG_GUARDED_BY(listenerMutex) = 1;

    // Index of a row by identity.
    int find(RowId id) const QINGTONG_REQUIRES(tableMutex)
    {
        const auto found = position.find(id);
        return found == position.end() ? -1 : static_cast<int>(found->second);
    }

    bool inRange(int row) const QINGTONG_REQUIRES(tableMutex) { return row >= 0 && row < static_cast<int>(rows.size()); }

    // An empty row at the end, with its change queued.
    std::size_t pushRow() QINGTONG_REQUIRES(tableMutex)
    {
        const RowId id = nextId++;
        rows.push_back({id, {}});
        const std::size_t index = rows.size() - 1;
        position[id] = index;
        pending.push_back({ChangeKind::RowInserted, static_cast<int>(index), id, 0, {}});
        return index;
    }

    // Removes the row at `index`, with its change queued. The rows after it move up, and so
    // do their positions: the same work as the erase itself.
    void eraseRow(std::size_t index) QINGTONG_REQUIRES(tableMutex)
    {
        const RowId id = rows[index].id;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
        position.erase(id);
        for (std::size_t i = index; i < rows.size(); ++i)
            position[rows[i].id] = i;
        pending.push_back({ChangeKind::RowRemoved, static_cast<int>(index), id, 0, {}});
    }

    // Runs edit on the row at `index` and queues what it changed.
    template <typename EditFn>
    void editRow(std::size_t index, EditFn&& edit) QINGTONG_REQUIRES(tableMutex)
    {
        Row& row = rows[index];
        const MonitorRecord before = row.record;
        edit(row.record);
        if (const RecordFields fields = changedFields(before, row.record))
            pending.push_back({ChangeKind::RowChanged, static_cast<int>(index), row.id, fields, row.record});
    }

    // One value of each row, in row order, taken under tableMutex.
    template <typename Field>
    auto eachRow(Field field) const
    {
        MutexLock lock(tableMutex);
        std::vector<std::decay_t<decltype(field(rows.front()))>> out;
        out.reserve(rows.size());
        for (const Row& row : rows)
            out.push_back(field(row));
        return out;
    }

    // Edits the row with identity `id`, or without one (0) the row at `index`, and delivers
    // the change. False for no such row.
    bool update(RowId id, int index, const Edit& edit)
    {
        {
            MutexLock lock(tableMutex);
            const int row = id != 0 ? find(id) : index;
            if (!inRange(row))
                return false;
            editRow(static_cast<std::size_t>(row), edit);
        }
        deliver();
        return true;
    }

    // Delivers every queued change, oldest first, outside tableMutex. Whoever delivers also
    // delivers the changes of threads that queued meanwhile; they wait on deliveryMutex, so
    // every change has been delivered when the call that made it returns.
    void deliver()
    {
        if (deliveringOnThisThread(this))
            return;
        MutexLock delivery(deliveryMutex);
        DeliveryMark mark(this);
        for (;;) {
            std::deque<Change> batch;
            {
                MutexLock lock(tableMutex);
                batch.swap(pending);
            }
            if (batch.empty())
                break;
            std::vector<std::shared_ptr<Listener>> current;
            {
                MutexLock lock(listenerMutex);
                for (const auto& entry : listeners)
                    current.push_back(entry.second);
            }
            for (const Change& change : batch) {
                for (const auto& listener : current) {
                    try {
                        (*listener)(change);
                    } catch (...) {
                        // A failing listener must not stop the others or the change itself.
                    }
                }
            }
        }
    }
};

MonitorList::MonitorList() : m_impl(std::make_unique<Impl>()) {}

MonitorList::~MonitorList() = default;

int MonitorList::subscribe(Listener listener)
{
    MutexLock lock(m_impl->listenerMutex);
    const int token = m_impl->nextToken++;
    m_impl->listeners.emplace_back(token, std::make_shared<Listener>(std::move(listener)));
    return token;
}

void MonitorList::unsubscribe(int token)
{
    // Waiting for a running delivery means the listener is never called after this returns
    // (unless it unsubscribes itself from inside a delivery on this thread).
    std::unique_lock<Mutex> delivery(m_impl->deliveryMutex, std::defer_lock);
    if (!deliveringOnThisThread(m_impl.get()))
        delivery.lock();
    MutexLock lock(m_impl->listenerMutex);
    auto& l = m_impl->listeners;
    l.erase(std::remove_if(l.begin(), l.end(), [token](const auto& entry) { return entry.first == token; }), l.end());
}

int MonitorList::rowCount() const
{
    MutexLock lock(m_impl->tableMutex);
    return static_cast<int>(m_impl->rows.size());
}

RowId MonitorList::idOf(int row) const
{
    MutexLock lock(m_impl->tableMutex);
    return m_impl->inRange(row) ? m_impl->rows[static_cast<std::size_t>(row)].id : 0;
}

int MonitorList::indexOf(RowId id) const
{
    MutexLock lock(m_impl->tableMutex);
    return m_impl->find(id);
}

int MonitorList::findUser(std::string_view userId) const
{
    MutexLock lock(m_impl->tableMutex);
    for (std::size_t i = 0; i < m_impl->rows.size(); ++i)
        if (m_impl->rows[i].record.userId == userId)
            return static_cast<int>(i);
    return -1;
}

RowId MonitorList::appendRow(const MonitorRecord& record)
{
    RowId id;
    {
        MutexLock lock(m_impl->tableMutex);
        const std::size_t index = m_impl->pushRow();
        id = m_impl->rows[index].id;
        // Listeners see the row come empty and then its fields, as for a row filled afterwards.
        m_impl->editRow(index, [&](MonitorRecord& r) { r = record; });
    }
    m_impl->deliver();
    return id;
}

bool MonitorList::deleteRow(int row)
{
    {
        MutexLock lock(m_impl->tableMutex);
        if (!m_impl->inRange(row))
            return false;
        m_impl->eraseRow(static_cast<std::size_t>(row));
    }
    m_impl->deliver();
    return true;
}

bool MonitorList::deleteRowById(RowId id, const std::function<bool(const MonitorRecord&)>& onlyIf)
{
    {
        MutexLock lock(m_impl->tableMutex);
        const int row = m_impl->find(id);
        if (row < 0)
            return false;
        if (onlyIf && !onlyIf(m_impl->rows[static_cast<std::size_t>(row)].record))
            return false;
        m_impl->eraseRow(static_cast<std::size_t>(row));
    }
    m_impl->deliver();
    return true;
}

std::optional<MonitorRecord> MonitorList::recordAt(int row) const
{
    MutexLock lock(m_impl->tableMutex);
    if (!m_impl->inRange(row))
        return std::nullopt;
    return m_impl->rows[static_cast<std::size_t>(row)].record;
}

std::optional<MonitorRecord> MonitorList::recordById(RowId id) const
{
    MutexLock lock(m_impl->tableMutex);
    const int row = m_impl->find(id);
    if (row < 0)
        return std::nullopt;
    return m_impl->rows[static_cast<std::size_t>(row)].record;
}

bool MonitorList::updateById(RowId id, const Edit& edit)
{
    return m_impl->update(id, -1, edit);
}

bool MonitorList::updateAt(int row, const Edit& edit)
{
    return m_impl->update(0, row, edit);
}

RowId MonitorList::updateOrAppendUser(const std::string& userId,
                                      const std::function<void(MonitorRecord&, int index)>& edit)
{
    RowId id;
    {
        MutexLock lock(m_impl->tableMutex);
        auto& rows = m_impl->rows;
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const Impl::Row& row) { return row.record.userId == userId; });
        std::size_t row = static_cast<std::size_t>(found - rows.begin());
        if (found == rows.end())
            row = m_impl->pushRow();
        id = rows[row].id;
        m_impl->editRow(row, [&](MonitorRecord& r) { edit(r, static_cast<int>(row)); });
    }
    m_impl->deliver();
    return id;
}

std::vector<RowId> MonitorList::ids() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return row.id; });
}

std::vector<std::pair<RowId, MonitorRecord>> MonitorList::snapshotWithIds() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return std::pair(row.id, row.record); });
}

std::vector<MonitorRecord> MonitorList::snapshot() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return row.record; });
}

void MonitorList::clear()
{
    {
        MutexLock lock(m_impl->tableMutex);
        // Last row first, so every reported index is valid at the time of its removal.
        while (!m_impl->rows.empty()) {
            const int row = static_cast<int>(m_impl->rows.size()) - 1;
            m_impl->pending.push_back({ChangeKind::RowRemoved, row, m_impl->rows.back().id, 0, {}});
            m_impl->rows.pop_back();
        }
        m_impl->position.clear();
    }
    m_impl->deliver();
}

} // namespace qingtong
