#include "server/EventHub.h"

#include <algorithm>

#include "json/JsonOut.h"
#include "platform/codePage.h"

namespace qingtong {

namespace {

// Events the backlog may hold beyond what its slowest client has yet to take.
constexpr std::size_t kTrimSlack = 4096;

std::string sseText(const std::string& name, const std::string& json)
{
    std::string text;
    text.reserve(name.size() + json.size() + 16);
    text += "event: ";
    text += name;
    text += "\ndata: ";
    text += json;   // JSON text from JsonOut never holds a line break
    text += "\n\n";
    return text;
}

// The value of a row in `values`, "" when it has none.
std::function<std::string(RowId)> lookupIn(const std::map<RowId, std::string>& values)
{
    return [&values](RowId id) {
        const auto it = values.find(id);
        return it == values.end() ? std::string() : it->second;
    };
}

} // namespace

const char* liveStateName(LiveState state)
{
    switch (state) {
    case LiveState::Live: return "live";
    case LiveState::NotLive: return "notLive";
    case LiveState::Unknown: break;
    }
    return "";
}

const char* recordStateName(RecordState state)
{
    switch (state) {
    case RecordState::Downloading: return "downloading";
    case RecordState::ThreadFailed: return "threadFailed";
    case RecordState::Done: return "done";
    case RecordState::Stopped: return "stopped";
    case RecordState::CannotDownload: return "cannotDownload";
    case RecordState::ResourceInvalid: return "resourceInvalid";
    case RecordState::Failed: return "failed";
    case RecordState::DiskLow: return "diskLow";
    case RecordState::DiskFull: return "diskFull";
    case RecordState::NotifyOnly: return "notifyOnly";
    case RecordState::CapReached: return "capReached";
    case RecordState::Converting: return "converting";
    case RecordState::Uploading: return "uploading";
    case RecordState::UploadFailed: return "uploadFailed";
    case RecordState::None: break;
    }
    return "";
}

EventHub::EventHub(AppContext& context, EventHubLimits limits) : m_context(context), m_limits(limits)
{
    {
        // The copy is made under the hub's lock after subscribing: changes that arrive
        // meanwhile wait for the lock and are applied on top, so the copy ends up equal to the
        // table.
        std::lock_guard lock(m_mutex);
        m_token = m_context.list.subscribe([this](const MonitorList::Change& change) { onChange(change); });
        const auto rows = m_context.list.snapshotWithIds();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            MirrorRow& mirror = m_rows[rows[i].first];
            mirror.cells = cellTexts(rows[i].second, static_cast<int>(i));
            mirror.live = rows[i].second.live;
            mirror.recording = rows[i].second.recording;
        }
    }
    // Not under the hub's lock: the listener takes that lock while the settings hold theirs.
    m_context.notify.setNotifyOnlyListener([this](const Text& userId, bool on) { onNotifyOnly(userId, on); });
}

EventHub::~EventHub()
{
    m_context.notify.setNotifyOnlyListener({});
    m_context.list.unsubscribe(m_token);
    stop();
}

void EventHub::setFiguresSource(FiguresSource source)
{
    auto shared = source.ofRow || source.ofAll ? std::make_shared<const FiguresSource>(std::move(source)) : nullptr;
    std::lock_guard lock(m_sourceMutex);
    m_figuresSource = std::move(shared);
}

// Taken once per change of a size cell: a pointer, not a copy of the functions.
std::shared_ptr<const EventHub::FiguresSource> EventHub::figuresSource() const
{
    std::lock_guard lock(m_sourceMutex);
    return m_figuresSource;
}

namespace {

// A cell's new text; the state it shows for cells 4 and 7, the figures for the size cell.
std::string cellEvent(RowId id, int cell, const std::string& text, const std::string& figures,
                      const char* state = nullptr)
{
    JsonOut out;
    out.beginObject();
    if (state)
        out.key("state").value(state);
    out.key("id").value(static_cast<std::uint64_t>(id))
        .key("cell").value(cell)
        .key("text").value(text);
    if (!figures.empty())
        out.key("recording").raw(figures);
    out.endObject();
    return out.take();
}

} // namespace

void EventHub::onChange(const MonitorList::Change& change)
{
    // A recording's size and figures change as it grows: its figures go out with its size.
    const bool sizeOrFigures = change.kind == MonitorList::ChangeKind::RowChanged
        && (change.fields & (FieldSize | FieldFigures)) != 0;
    std::string figures;
    if (sizeOrFigures) {
        if (const auto source = figuresSource(); source && source->ofRow)
            figures = source->ofRow(change.id);
    }
    std::lock_guard lock(m_mutex);
    JsonOut out;
    switch (change.kind) {
    case MonitorList::ChangeKind::RowInserted: {
        const auto [it, added] = m_rows.emplace(change.id, MirrorRow{});
        if (!added)
            return;
        // An empty row shows its serial from the start, as the table's position gives it.
        it->second.cells[CellSerial] = std::to_string(change.row + 1);
        out.beginObject().key("id").value(static_cast<std::uint64_t>(change.id)).endObject();
        append("insert", out.str());
        append("cell", cellEvent(change.id, CellSerial, it->second.cells[CellSerial], {}));
        return;
    }
    case MonitorList::ChangeKind::RowRemoved: {
        const auto it = m_rows.find(change.id);
        if (it == m_rows.end())
            return;
        const auto next = m_rows.erase(it);
        out.beginObject().key("id").value(static_cast<std::uint64_t>(change.id)).endObject();
        append("remove", out.str());
        // The rows below move up, and their serial numbers with them.
        renumberLocked(next, change.row);
        return;
    }
    case MonitorList::ChangeKind::RowChanged:
        break;
    }
    auto it = m_rows.find(change.id);
    if (it == m_rows.end())
        return;
    RowCells& mirror = it->second.cells;
    it->second.live = change.record.live;
    it->second.recording = change.record.recording;
    for (int c = 0; c < kVisibleCellCount; ++c) {
        if ((fieldsOfCell(c) & change.fields) == 0)
            continue;
        std::string text = cellText(change.record, change.row, c);
        const bool changedText = mirror[static_cast<std::size_t>(c)] != text;
        // A running recording's figures go out with its size cell even when the size text
        // itself reads the same as before.
        const bool newFigures = c == CellFileSize && (change.fields & FieldFigures) != 0 && !figures.empty();
        if (!changedText && !newFigures)
            continue;
        mirror[static_cast<std::size_t>(c)] = std::move(text);
        const char* state = c == CellLiveState ? liveStateName(change.record.live)
            : c == CellDownload                ? recordStateName(change.record.recording)
                                               : nullptr;
        append("cell", cellEvent(change.id, c, mirror[static_cast<std::size_t>(c)],
                                 c == CellFileSize ? figures : std::string(), state));
    }
}

void EventHub::renumberLocked(std::map<RowId, MirrorRow>::iterator from, int index)
{
    for (auto it = from; it != m_rows.end(); ++it, ++index) {
        std::string serial = std::to_string(index + 1);
        if (it->second.cells[CellSerial] == serial)
            continue;
        it->second.cells[CellSerial] = std::move(serial);
        append("cell", cellEvent(it->first, CellSerial, it->second.cells[CellSerial], {}));
    }
}

void EventHub::onNotifyOnly(const Text& userId, bool on)
{
    JsonOut out;
    out.beginObject().key("userId").gbk(userId).key("on").value(on).endObject();
    publish("notifyOnly", out.str());
}

void EventHub::append(const std::string& name, const std::string& json)
{
    if (m_clients.empty()) {
        // Nobody to tell: a client that comes later starts from a snapshot anyway.
        m_firstSeq += m_backlog.size() + 1;
        m_backlog.clear();
        m_backlogBytes = 0;
        return;
    }
    auto event = std::make_shared<const std::string>(sseText(name, json));
    m_backlogBytes += event->size();
    m_backlog.push_back(std::move(event));
    while (m_backlog.size() > m_limits.backlogEvents || (m_backlogBytes > m_limits.backlogBytes && m_backlog.size() > 1)) {
        m_backlogBytes -= m_backlog.front()->size();
        m_backlog.pop_front();
        ++m_firstSeq;
    }
    m_wake.notify_all();
}

void EventHub::publish(const std::string& name, const std::string& json)
{
    std::lock_guard lock(m_mutex);
    if (!m_stopped)
        append(name, json);
}

void EventHub::setStatus(const Text& status)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
    JsonOut out;
    out.beginObject().key("text").gbk(status).endObject();
    append("status", out.str());
}

Text EventHub::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void EventHub::setMonitoring(bool on)
{
    std::lock_guard lock(m_mutex);
    if (m_monitoring == on)
        return;
    m_monitoring = on;
    JsonOut out;
    out.beginObject().key("on").value(on).endObject();
    append("monitoring", out.str());
}

bool EventHub::monitoring() const
{
    std::lock_guard lock(m_mutex);
    return m_monitoring;
}

std::string EventHub::rowJsonLocked(RowId id, const MirrorRow& row, const std::string& extra) const
{
    JsonOut out;
    out.beginObject().key("id").value(static_cast<std::uint64_t>(id)).key("cells").beginArray();
    for (int c = 0; c < kVisibleCellCount; ++c)
        out.value(row.cells[static_cast<std::size_t>(c)]);
    out.endArray();
    out.key("live").value(liveStateName(row.live)).key("download").value(recordStateName(row.recording));
    out.key("notifyOnly").value(m_context.notify.notifyOnly(utf8ToAnsi(row.cells[CellUserId])));
    if (!extra.empty())
        out.key("recording").raw(extra);
    out.endObject();
    return out.take();
}

std::string EventHub::rowsJsonLocked(const std::function<std::string(RowId)>& extra) const
{
    std::string json = "[";
    bool first = true;
    for (const auto& [id, row] : m_rows) {
        if (!first)
            json += ',';
        first = false;
        json += rowJsonLocked(id, row, extra ? extra(id) : std::string());
    }
    json += ']';
    return json;
}

std::string EventHub::rowsJson(const std::function<std::string(RowId)>& extra) const
{
    std::lock_guard lock(m_mutex);
    return rowsJsonLocked(extra);
}

std::string EventHub::rowsJson(const std::map<RowId, std::string>& extra) const
{
    return rowsJson(lookupIn(extra));
}

std::string EventHub::snapshotLocked(const std::map<RowId, std::string>& figures) const
{
    const std::string rows = rowsJsonLocked(lookupIn(figures));
    JsonOut out;
    out.beginObject().key("rows").raw(rows).key("status").gbk(m_status).key("monitoring").value(m_monitoring).endObject();
    return "retry: 2000\n" + sseText("snapshot", out.str());
}

std::shared_ptr<EventHub::Client> EventHub::connect()
{
    const auto source = figuresSource();
    const std::map<RowId, std::string> figures =
        source && source->ofAll ? source->ofAll() : std::map<RowId, std::string>();
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_clients.size() >= m_limits.maxClients)
        return nullptr;
    auto client = std::make_shared<Client>();
    client->position = m_firstSeq + m_backlog.size();
    // Clients that come together (a page reloaded in many tabs, a server restart) share one
    // snapshot, however large the table is.
    std::shared_ptr<const std::string> shared = m_snapshot.text;
    if (!shared || m_snapshot.seq != client->position || m_snapshot.status != m_status
        || m_snapshot.monitoring != m_monitoring || m_snapshot.figures != figures) {
        shared = std::make_shared<const std::string>(snapshotLocked(figures));
        m_snapshot = {shared, client->position, figures, m_status, m_monitoring};
        ++m_snapshotsMade;
    }
    client->pending = std::move(shared);
    m_clients.push_back(client);
    return client;
}

void EventHub::disconnect(const std::shared_ptr<Client>& client)
{
    std::lock_guard lock(m_mutex);
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    trimLocked();
}

bool EventHub::next(Client& client, std::string& out, std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    if (client.pending) {
        out += *client.pending;
        client.pending.reset();
        return true;
    }
    if (client.position >= m_firstSeq + m_backlog.size())
        m_wake.wait_for(lock, wait, [&] { return m_stopped || client.ended || client.position < m_firstSeq + m_backlog.size(); });
    if (m_stopped || client.ended)
        return false;
    if (client.position < m_firstSeq) {
        // The backlog moved past this client: it has lost events and must start again.
        client.ended = true;
        ++m_dropped;
        return false;
    }
    // At most about 256 KiB at a time, so one write never grows without bound.
    const std::uint64_t last = m_firstSeq + m_backlog.size();
    while (client.position < last && out.size() < 256 * 1024) {
        out += *m_backlog[static_cast<std::size_t>(client.position - m_firstSeq)];
        ++client.position;
    }
    // Trimming looks at every client, so it waits until there is something worth dropping.
    if (m_backlog.size() >= kTrimSlack)
        trimLocked();
    return true;
}

void EventHub::trimLocked()
{
    // Events every client has taken are needed by nobody: a backlog is held only as long as
    // some client lags, and not at all while nobody follows the stream.
    std::uint64_t oldest = m_firstSeq + m_backlog.size();
    for (const auto& client : m_clients) {
        if (!client->ended && client->position < oldest)
            oldest = client->position;
    }
    while (m_firstSeq < oldest && !m_backlog.empty()) {
        m_backlogBytes -= m_backlog.front()->size();
        m_backlog.pop_front();
        ++m_firstSeq;
    }
}

void EventHub::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (const auto& client : m_clients)
        client->ended = true;
    m_wake.notify_all();
}

std::size_t EventHub::clientCount() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

std::size_t EventHub::droppedClients() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::size_t EventHub::snapshotsMade() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshotsMade;
}

std::size_t EventHub::backlogEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_backlog.size();
}

std::uint64_t EventHub::publishedEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_firstSeq + m_backlog.size();
}

} // namespace qingtong
