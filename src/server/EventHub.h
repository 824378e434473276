#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "face/RowText.h"

namespace qingtong {

struct EventHubLimits {
    std::size_t maxClients = 200;               // event-stream clients at once
    std::size_t backlogEvents = 65536;          // events kept for clients that lag behind
    std::size_t backlogBytes = 16 * 1024 * 1024;
};

// The web side's copy of the table and the one ordered stream of its changes, the status
// texts and the notifications, for the page's event stream (Server-Sent Events).
//
// Every change is written once into a backlog; each client reads it at its own pace from its
// own position, and what every client has taken is dropped (a few thousand events at a time),
// so the backlog holds little more than what the slowest client has yet to take. Publishing never waits for a client: a client that falls
// further behind than the backlog reaches is dropped (its page reconnects and starts again
// from a fresh snapshot), so a client that never reads holds up neither the others nor the
// monitor. A client's first event is the whole table, taken in step with the stream, so no
// change falls between the two.
class EventHub {
public:
    EventHub(AppContext& context, EventHubLimits limits = {});
    ~EventHub();   // stop()
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    class Client;
    // A new client whose first event is the snapshot; null when maxClients are connected
    // or the hub has stopped.
    std::shared_ptr<Client> connect();
    void disconnect(const std::shared_ptr<Client>& client);

    // Waits up to `wait` for the client's next events and appends them, as ready SSE text,
    // to `out`. False when the client must end: dropped for lagging, or the hub stopped.
    bool next(Client& client, std::string& out, std::chrono::milliseconds wait);

    // Adds one event ("event: NAME" with JSON data) to the stream.
    void publish(const std::string& name, const std::string& json);
    void setStatus(const Text& status);
    Text status() const;
    void setMonitoring(bool on);
    bool monitoring() const;

    // The rows as a JSON array (UTF-8), each {"id","cells":[11 texts],"live","download",
    // "notifyOnly"} plus, for rows that `extra` gives a value, "recording": that JSON. "live" and
    // "download" name the states that cells 4 and 7 show (liveStateName, recordStateName), and
    // the events of those cells carry them as "state", so a page never reads the texts.
    std::string rowsJson(const std::function<std::string(RowId)>& extra = {}) const;
    std::string rowsJson(const std::map<RowId, std::string>& extra) const;

    // The figures of running recordings as JSON: of one row ("" when it is not recording), and
    // of every recording row at once. When set, the events of the file-size cell (sent when
    // the size or the figures change) and the snapshot's rows carry them as "recording", so a
    // page shows them as they change without asking. Called outside the hub's lock; empty
    // functions to stop.
    struct FiguresSource {
        std::function<std::string(RowId)> ofRow;
        std::function<std::map<RowId, std::string>()> ofAll;
    };
    void setFiguresSource(FiguresSource source);

    // Ends every client's stream; connect() refuses from then on.
    void stop();

    std::size_t clientCount() const;
    std::size_t droppedClients() const;
    std::uint64_t publishedEvents() const;
    std::size_t backlogEvents() const;   // held for clients that have yet to take them
    std::size_t snapshotsMade() const;   // snapshots built for connecting clients so far

private:
    // The texts of a row as the page was last told them.
    struct MirrorRow {
        RowCells cells;
        LiveState live = LiveState::Unknown;
        RecordState recording = RecordState::None;
    };

    void onChange(const MonitorList::Change& change);
    void onNotifyOnly(const Text& userId, bool on);
    // Caller holds m_mutex.
    void append(const std::string& name, const std::string& json);
    void trimLocked();
    std::string rowJsonLocked(RowId id, const MirrorRow& row, const std::string& extra) const;
    std::string rowsJsonLocked(const std::function<std::string(RowId)>& extra) const;
    std::string snapshotLocked(const std::map<RowId, std::string>& figures) const;
    void renumberLocked(std::map<RowId, MirrorRow>::iterator from, int index);
    std::shared_ptr<const FiguresSource> figuresSource() const;

    AppContext& m_context;
    const EventHubLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<RowId, MirrorRow> m_rows;   // rows are only ever appended, so id order is row order
    std::deque<std::shared_ptr<const std::string>> m_backlog;
    std::uint64_t m_firstSeq = 0;        // sequence number of m_backlog.front()
    std::size_t m_backlogBytes = 0;
    std::vector<std::shared_ptr<Client>> m_clients;
    std::size_t m_dropped = 0;
    bool m_stopped = false;
    Text m_status;
    bool m_monitoring = false;
    int m_token = 0;
    mutable std::mutex m_sourceMutex;   // guards m_figuresSource only
    std::shared_ptr<const FiguresSource> m_figuresSource;   // null: none
    // The last snapshot made, and what it was made of: one copy for every client that
    // connects until something changes.
    struct SharedSnapshot {
        std::shared_ptr<const std::string> text;
        std::uint64_t seq = 0;
        std::map<RowId, std::string> figures;
        Text status;
        bool monitoring = false;
    } m_snapshot;
    std::size_t m_snapshotsMade = 0;
};

// The names of the states in the rows' JSON.
const char* liveStateName(LiveState state);
const char* recordStateName(RecordState state);

class EventHub::Client {
public:
    std::uint64_t position = 0;          // next sequence number to send
    // The snapshot, sent first: shared with every client that connected while the table,
    // the status and the figures stayed as they were, and let go once sent.
    std::shared_ptr<const std::string> pending;
    bool ended = false;
};

} // namespace qingtong
