#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/MonitorRecord.h"

namespace qingtong {

// The one table of monitored users: a typed record per row (MonitorRecord.h), the row's
// serial number being its position. Every operation runs under one mutex, one at a time.
// Workers hold a RowId, never a bare index, so rows deleted or added meanwhile are never
// written by mistake: an operation by id on a deleted row does nothing and reports false.
//
// Listeners are told of every change in the order the changes were made: which row, and
// which of its fields changed, with the record as the change left it. They are called
// outside the table's lock, on the thread that made the change (so a GUI must hand the news
// to its own thread). A listener may read the table; a change it makes itself is delivered
// after the one it is being told of.
class MonitorList {
public:
    enum class ChangeKind { RowInserted, RowRemoved, RowChanged };
    struct Change {
        ChangeKind kind;
        int row;                   // index at the time of the change
        RowId id;                  // the row's identity
        RecordFields fields = 0;   // RowChanged only: the fields that changed
        MonitorRecord record;      // RowChanged only: the row after the change
    };
    using Listener = std::function<void(const Change&)>;
    using Edit = std::function<void(MonitorRecord&)>;

    MonitorList();
    ~MonitorList();
    MonitorList(const MonitorList&) = delete;
    MonitorList& operator=(const MonitorList&) = delete;

    int subscribe(Listener listener);   // returns a token for unsubscribe
    void unsubscribe(int token);

    int rowCount() const;
    RowId idOf(int row) const;                        // 0 out of range
    int indexOf(RowId id) const;                      // -1 when gone
    int findUser(std::string_view userId) const;      // first row of the user id, -1 when none

    // A row at the end: listeners hear of an empty row, then of the fields `record` fills.
    RowId appendRow(const MonitorRecord& record = {});
    bool deleteRow(int row);
    // Deletes the row only when onlyIf (when given), run on it under the lock, says so.
    bool deleteRowById(RowId id, const std::function<bool(const MonitorRecord&)>& onlyIf = {});

    std::optional<MonitorRecord> recordAt(int row) const;
    std::optional<MonitorRecord> recordById(RowId id) const;
    // Runs edit on the row under the lock (one atomic read-modify-write); false when gone.
    // The fields it changed are reported to listeners afterwards.
    bool updateById(RowId id, const Edit& edit);
    bool updateAt(int row, const Edit& edit);
    // Runs edit on the first row of the user id, or on a new row appended at the end when
    // there is none, with the lookup and the edit under one lock: no row can come or go in
    // between. edit gets the row and its index. Returns the row's identity.
    RowId updateOrAppendUser(const std::string& userId, const std::function<void(MonitorRecord&, int index)>& edit);

    std::vector<RowId> ids() const;                                        // in row order
    std::vector<MonitorRecord> snapshot() const;                           // in row order
    std::vector<std::pair<RowId, MonitorRecord>> snapshotWithIds() const;  // in row order

    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qingtong
