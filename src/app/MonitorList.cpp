#include "app/MonitorList.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <unordered_map>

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

bool validCell(int cell) { return cell >= 0 && cell < kCellCount; }

} // namespace

struct MonitorList::Impl {
    struct Row {
        RowId id;
        MonitorRow cells;
    };

    mutable std::mutex tableMutex;   // guards rows, position, nextId and pending
    std::vector<Row> rows;
    std::unordered_map<RowId, std::size_t> position;  // index of each row by identity
    RowId nextId = 1;
    std::deque<Change> pending;      // changes not yet delivered, in the order they were made

    std::mutex deliveryMutex;        // one delivery at a time, so listeners see the order
    std::mutex listenerMutex;        // guards listeners and nextToken
    std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners;
    int nextToken = 1;

    // Index of a row by identity; caller holds tableMutex.
    int find(RowId id) const
    {
        const auto found = position.find(id);
        return found == position.end() ? -1 : static_cast<int>(found->second);
    }

    // The row at the end, with its change queued; caller holds tableMutex.
    std::size_t pushRow(MonitorRow cells)
    {
        const RowId id = nextId++;
        rows.push_back({id, std::move(cells)});
        const std::size_t index = rows.size() - 1;
        position[id] = index;
        pending.push_back({ChangeKind::RowInserted, static_cast<int>(index), id, -1, {}});
        return index;
    }

    // Removes the row at `index`, with its change queued; caller holds tableMutex. The rows
    // after it move up, and so do their positions: the same work as the erase itself.
    void eraseRow(std::size_t index)
    {
        const RowId id = rows[index].id;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
        position.erase(id);
        for (std::size_t i = index; i < rows.size(); ++i)
            position[rows[i].id] = i;
        pending.push_back({ChangeKind::RowRemoved, static_cast<int>(index), id, -1, {}});
    }

    // One value of each row, in row order, taken under tableMutex.
    template <typename Field>
    auto eachRow(Field field) const
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        std::vector<std::decay_t<decltype(field(rows.front()))>> out;
        out.reserve(rows.size());
        for (const Row& row : rows)
            out.push_back(field(row));
        return out;
    }

    // Sets one cell of the row that `locate` gives (its index, taken under tableMutex; -1
    // for none) and delivers the change. False for no such row or cell.
    template <typename Locate>
    bool setCell(Locate locate, int cell, const Text& text)
    {
        {
            std::lock_guard<std::mutex> lock(tableMutex);
            const int row = locate();
            if (row < 0 || row >= static_cast<int>(rows.size()) || !validCell(cell))
                return false;
            Text& slot = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
            if (slot == text)
                return true;
            slot = text;
            queueCell(row, cell, text);
        }
        deliver();
        return true;
    }

    void queueCell(int row, int cell, const Text& text)
    {
        pending.push_back({ChangeKind::CellChanged, row, rows[static_cast<std::size_t>(row)].id, cell, text});
    }

    // Delivers every queued change, oldest first, outside tableMutex. Whoever delivers also
    // delivers the changes of threads that queued meanwhile; they wait on deliveryMutex, so
    // every change has been delivered when the call that made it returns.
    void deliver()
    {
        if (deliveringOnThisThread(this))
            return;
        std::lock_guard<std::mutex> delivery(deliveryMutex);
        DeliveryMark mark(this);
        for (;;) {
            std::deque<Change> batch;
            {
                std::lock_guard<std::mutex> lock(tableMutex);
                batch.swap(pending);
            }
            if (batch.empty())
                break;
            std::vector<std::shared_ptr<Listener>> current;
            {
                std::lock_guard<std::mutex> lock(listenerMutex);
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
    std::lock_guard<std::mutex> lock(m_impl->listenerMutex);
    const int token = m_impl->nextToken++;
    m_impl->listeners.emplace_back(token, std::make_shared<Listener>(std::move(listener)));
    return token;
}

void MonitorList::unsubscribe(int token)
{
    // Waiting for a running delivery means the listener is never called after this returns
    // (unless it unsubscribes itself from inside a delivery on this thread).
    std::unique_lock<std::mutex> delivery(m_impl->deliveryMutex, std::defer_lock);
    if (!deliveringOnThisThread(m_impl.get()))
        delivery.lock();
    std::lock_guard<std::mutex> lock(m_impl->listenerMutex);
    auto& l = m_impl->listeners;
    l.erase(std::remove_if(l.begin(), l.end(), [token](const auto& entry) { return entry.first == token; }), l.end());
}

int MonitorList::rowCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    return static_cast<int>(m_impl->rows.size());
}

int MonitorList::insertRow()
{
    int index;
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        index = static_cast<int>(m_impl->pushRow({}));
    }
    m_impl->deliver();
    return index;
}

bool MonitorList::deleteRow(int row)
{
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        if (row < 0 || row >= static_cast<int>(m_impl->rows.size()))
            return false;
        m_impl->eraseRow(static_cast<std::size_t>(row));
    }
    m_impl->deliver();
    return true;
}

Text MonitorList::cell(int row, int cell) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    if (row < 0 || row >= static_cast<int>(m_impl->rows.size()) || !validCell(cell))
        return {};
    return m_impl->rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
}

bool MonitorList::setCell(int row, int cell, const Text& text)
{
    return m_impl->setCell([row] { return row; }, cell, text);
}

int MonitorList::findRow(int cell, const Text& text) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    if (!validCell(cell))
        return -1;
    for (std::size_t i = 0; i < m_impl->rows.size(); ++i)
        if (m_impl->rows[i].cells[static_cast<std::size_t>(cell)] == text)
            return static_cast<int>(i);
    return -1;
}

RowId MonitorList::idOf(int row) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    if (row < 0 || row >= static_cast<int>(m_impl->rows.size()))
        return 0;
    return m_impl->rows[static_cast<std::size_t>(row)].id;
}

int MonitorList::indexOf(RowId id) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    return m_impl->find(id);
}

RowId MonitorList::appendRow()
{
    return appendRow(MonitorRow{});
}

RowId MonitorList::appendRow(const MonitorRow& cells)
{
    RowId id;
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        const std::size_t index = m_impl->pushRow({});
        id = m_impl->rows[index].id;
        // Listeners see the row come empty and then its cells, as for a row filled afterwards.
        m_impl->rows[index].cells = cells;
        for (int c = 0; c < kCellCount; ++c)
            if (!cells[static_cast<std::size_t>(c)].empty())
                m_impl->queueCell(static_cast<int>(index), c, cells[static_cast<std::size_t>(c)]);
    }
    m_impl->deliver();
    return id;
}

bool MonitorList::deleteRowById(RowId id)
{
    return deleteRowById(id, {});
}

bool MonitorList::deleteRowById(RowId id, const std::function<bool(const MonitorRow&)>& onlyIf)
{
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        const int row = m_impl->find(id);
        if (row < 0)
            return false;
        if (onlyIf && !onlyIf(m_impl->rows[static_cast<std::size_t>(row)].cells))
            return false;
        m_impl->eraseRow(static_cast<std::size_t>(row));
    }
    m_impl->deliver();
    return true;
}

std::optional<Text> MonitorList::cellById(RowId id, int cell) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    const int row = m_impl->find(id);
    if (row < 0 || !validCell(cell))
        return std::nullopt;
    return m_impl->rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
}

bool MonitorList::setCellById(RowId id, int cell, const Text& text)
{
    return m_impl->setCell([this, id] { return m_impl->find(id); }, cell, text);
}

std::optional<MonitorRow> MonitorList::rowById(RowId id) const
{
    std::lock_guard<std::mutex> lock(m_impl->tableMutex);
    const int row = m_impl->find(id);
    if (row < 0)
        return std::nullopt;
    return m_impl->rows[static_cast<std::size_t>(row)].cells;
}

bool MonitorList::updateById(RowId id, const std::function<void(MonitorRow&)>& edit)
{
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        const int row = m_impl->find(id);
        if (row < 0)
            return false;
        MonitorRow& cells = m_impl->rows[static_cast<std::size_t>(row)].cells;
        const MonitorRow before = cells;
        edit(cells);
        for (int c = 0; c < kCellCount; ++c)
            if (cells[static_cast<std::size_t>(c)] != before[static_cast<std::size_t>(c)])
                m_impl->queueCell(row, c, cells[static_cast<std::size_t>(c)]);
    }
    m_impl->deliver();
    return true;
}

RowId MonitorList::updateOrAppend(int cell, const Text& text,
                                  const std::function<void(MonitorRow&, int index)>& edit)
{
    if (!validCell(cell))
        return 0;
    RowId id;
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        auto& rows = m_impl->rows;
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Impl::Row& row) {
            return row.cells[static_cast<std::size_t>(cell)] == text;
        });
        std::size_t row = static_cast<std::size_t>(found - rows.begin());
        if (found == rows.end())
            row = m_impl->pushRow({});
        id = rows[row].id;
        MonitorRow& cells = rows[row].cells;
        const MonitorRow before = cells;
        edit(cells, static_cast<int>(row));
        for (int c = 0; c < kCellCount; ++c)
            if (cells[static_cast<std::size_t>(c)] != before[static_cast<std::size_t>(c)])
                m_impl->queueCell(static_cast<int>(row), c, cells[static_cast<std::size_t>(c)]);
    }
    m_impl->deliver();
    return id;
}

std::vector<RowId> MonitorList::ids() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return row.id; });
}

std::vector<std::pair<RowId, MonitorRow>> MonitorList::snapshotWithIds() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return std::pair(row.id, row.cells); });
}

std::vector<MonitorRow> MonitorList::snapshot() const
{
    return m_impl->eachRow([](const Impl::Row& row) { return row.cells; });
}

void MonitorList::renumberRows()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        for (std::size_t i = 0; i < m_impl->rows.size(); ++i) {
            Text serial = std::to_string(i + 1);
            Text& slot = m_impl->rows[i].cells[CellSerial];
            if (slot != serial) {
                slot = std::move(serial);
                m_impl->queueCell(static_cast<int>(i), CellSerial, slot);
            }
        }
    }
    m_impl->deliver();
}

void MonitorList::clear()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->tableMutex);
        // Last row first, so every reported index is valid at the time of its removal.
        while (!m_impl->rows.empty()) {
            const int row = static_cast<int>(m_impl->rows.size()) - 1;
            m_impl->pending.push_back({ChangeKind::RowRemoved, row, m_impl->rows.back().id, -1, {}});
            m_impl->rows.pop_back();
        }
        m_impl->position.clear();
    }
    m_impl->deliver();
}

} // namespace qingtong
