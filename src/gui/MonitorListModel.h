#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "app/MonitorList.h"
#include "face/RowText.h"
#include "flv/FlvStage.h"
#include "platform/Text.h"

namespace qingtong {

class GuiRelay;

// The list view's model of the MonitorList: a mirror of the rows kept on the GUI thread, in
// the table's own order (sorting and filtering are views over it, see MonitorListProxy). The
// texts come from the rows' records through the one text table (face/RowText.h); numeric
// columns sort by the records' numbers.
//
// The table tells its listeners of every change on the thread that made it. The listener
// here only queues the change and wakes the GUI thread once. The GUI thread then applies the
// queued changes in order, a time slice at a time, so that a burst of thousands of changes
// (the start-up load, a sweep over every row) never holds up input and painting: rows
// appended one after another become one insertion, and the changed cells of a slice become
// one dataChanged per run of adjacent rows. The mirror is never touched by another thread.
class MonitorListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = kVisibleCellCount;
    static QString headerText(int column);
    static int columnWidth(int column);  // the width a column starts with

    // What a row shows at a glance: recording wins over live.
    enum class RowState : unsigned char { Idle, Live, Recording };
    enum Role {
        // A number for the numeric columns (serial, user id, room, file size in bytes, thread),
        // empty cells after every number; the text otherwise.
        SortKeyRole = Qt::UserRole + 1,
        RowStateRole,  // RowState as int
    };
    // Live and recording rows (a recording row is live too).
    struct Counts {
        int users = 0;
        int live = 0;
        int recording = 0;
        bool operator==(const Counts&) const = default;
    };

    explicit MonitorListModel(MonitorList& list, QObject* parent = nullptr);
    ~MonitorListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    RowId idAt(int row) const;                        // 0 out of range
    int rowOf(RowId id) const;                        // -1 when not shown
    std::optional<MonitorRecord> record(int row) const;  // as mirrored
    QString shownText(int row, int column) const;     // what the list shows
    RowState rowState(int row) const;
    // The number SortKeyRole gives for a numeric column; NaN for an empty cell or another column.
    double sortKey(int row, int column) const;
    static bool isNumericColumn(int column);
    Counts counts() const { return m_counts; }
    // Files (GBK paths) of the rows that are recording now.
    std::vector<Text> recordingFiles() const;

    // A mark shown after the nickname of the users for whom `marked` holds ("（仅通知）" for
    // users announced, never recorded); refreshMarks() shows the marks again after a change.
    void setNicknameMark(std::function<bool(const Text& userId)> marked);
    void refreshMarks();

    // Where a recording row's figures come from (media duration, bitrate, media/wall ratio);
    // its cells then show them in their tooltip. Called on the GUI thread.
    using FiguresSource = std::function<std::optional<flv::StageFigures>(RowId)>;
    void setFiguresSource(FiguresSource source) { m_figures = std::move(source); }

    // Applies the changes that have arrived, for at most one time slice; when more remain,
    // the next slice is queued behind whatever else the GUI thread has to do.
    void applyPending();
    // Longest time one slice may take; the default keeps the window responsive.
    // microseconds::max() applies all that has arrived in one slice.
    void setSliceBudget(std::chrono::microseconds budget) { m_sliceBudget = budget; }

signals:
    // After a slice of changes has been applied.
    void changesApplied();
    // The counts of users, live and recording rows have changed.
    void countsChanged();

private:
    struct Row {
        RowId id = 0;
        RowState state = RowState::Idle;
        bool live = false;
        bool recording = false;
        MonitorRecord record;
        std::array<QString, kVisibleCellCount> shown;      // the serial is the row's position
        std::array<double, kVisibleCellCount> keys = emptyKeys();  // numeric columns only
        std::uint16_t dirtyColumns = 0;                // changed in this slice
    };
    struct Inbox;
    class Slice;

    static std::array<double, kVisibleCellCount> emptyKeys();

    bool applySlice(std::chrono::microseconds budget);  // true when nothing is left
    void setRecord(Row& row, const MonitorRecord& record, RecordFields fields);
    void updateState(Row& row);
    void count(const Row& row, int sign);
    int locate(int hint, RowId id) const;
    Row* stagedRow(RowId id);
    bool inRange(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    const Row& rowAt(int row) const { return *m_rows[static_cast<size_t>(row)]; }
    Row& rowAt(int row) { return *m_rows[static_cast<size_t>(row)]; }

    MonitorList& m_list;
    std::shared_ptr<Inbox> m_inbox;
    std::shared_ptr<GuiRelay> m_relay;
    int m_token = -1;
    // Ids ascending: the table only appends new rows. Held by pointer, so that growing the
    // list by thousands moves pointers, not rows.
    std::vector<std::unique_ptr<Row>> m_rows;
    std::deque<MonitorList::Change> m_backlog;  // taken from the inbox, not yet applied
    std::vector<Row> m_staged;          // appended rows not yet announced to the views
    std::vector<int> m_dirtyRows;       // rows with dirtyColumns set
    Counts m_counts;
    std::chrono::microseconds m_sliceBudget{8000};
    FiguresSource m_figures;
    int m_sliceChanges = 1024;  // changes that fit one slice, measured as it goes
    std::function<bool(const Text&)> m_marked;
};

} // namespace qingtong
