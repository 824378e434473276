#include "gui/MonitorListModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "gui/GuiRelay.h"
#include "gui/GuiText.h"
#include "platform/codePage.h"
#include "monitor/RecordingProgress.h"

namespace qingtong {

namespace {

// The width each column starts with.
constexpr std::array<int, MonitorListModel::kColumnCount> kColumnWidths{50, 100, 100, 50, 100, 60, 80, 110, 80, 80, 100, 50};

constexpr std::uint16_t kAllColumns = (1u << MonitorListModel::kColumnCount) - 1;
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxSliceChanges = 4096;

// A number held as decimal digits (a user id, a room); NaN when it is empty or not one.
double digitsKey(const std::string& digits)
{
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return kNoNumber;
    double value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// The number a numeric column sorts by; NaN for an empty cell.
double numericKey(int column, const MonitorRecord& record)
{
    switch (column) {
    case CellUserId:
        return digitsKey(record.userId);
    case CellRoom:
        return digitsKey(record.room);
    case CellFileSize:
        return record.size == SizeState::None ? kNoNumber : static_cast<double>(record.bytes);
    case CellThread:
        return record.recordingId == 0 ? kNoNumber : record.recordingId;
    case CellComments:
        return record.comments ? static_cast<double>(*record.comments) : kNoNumber;
    default:
        return kNoNumber;
    }
}

// Small marks for the nickname column that differ in shape as well as colour: a red dot
// for recording, a green triangle for live, and an empty mark that keeps the names of idle
// rows aligned with the others. Each shape has a white rim and a dark edge, so it stands
// out on light and dark backgrounds alike.
QIcon stateIcon(MonitorListModel::RowState state)
{
    static const std::array<QIcon, 3> icons = [] {
        auto make = [](int which) {
            QIcon icon;
            for (int scale : {1, 2}) {
                const int side = 12 * scale;
                QPixmap pixmap(side, side);
                pixmap.fill(Qt::transparent);
                if (which != 0) {
                    QPainter painter(&pixmap);
                    painter.setRenderHint(QPainter::Antialiasing);
                    QPainterPath path;
                    const qreal m = 1.5 * scale;
                    if (which == 2) {
                        path.addEllipse(QRectF(m, m, side - 2 * m, side - 2 * m));
                    } else {
                        path.moveTo(m + scale, m);
                        path.lineTo(side - m, side / 2.0);
                        path.lineTo(m + scale, side - m);
                        path.closeSubpath();
                    }
                    painter.setPen(QPen(QColor(255, 255, 255, 220), 2.0 * scale));
                    painter.drawPath(path);
                    painter.setPen(QPen(QColor(0, 0, 0, 110), 0.8 * scale));
                    painter.setBrush(which == 2 ? QColor(0xe5, 0x39, 0x35) : QColor(0x2e, 0xa0, 0x43));
                    painter.drawPath(path);
                }
                icon.addPixmap(pixmap);
            }
            return icon;
        };
        return std::array<QIcon, 3>{make(0), make(1), make(2)};
    }();
    return icons[static_cast<std::size_t>(state)];
}

// Row tints, translucent so that they lie over the theme's own base colour: a faint green
// or red on a light list, a faint cast on a dark one; the text keeps the theme's colour.
QVariant stateBackground(MonitorListModel::RowState state)
{
    switch (state) {
    case MonitorListModel::RowState::Recording:
        return QColor(0xe5, 0x39, 0x35, 44);
    case MonitorListModel::RowState::Live:
        return QColor(0x2e, 0xa0, 0x43, 40);
    case MonitorListModel::RowState::Idle:
        break;
    }
    return {};
}

} // namespace

// Changes waiting for the GUI thread. Shared with the listener, which may still run on a
// worker thread for a moment after the model has gone.
struct MonitorListModel::Inbox {
    std::mutex mutex;
    std::deque<MonitorList::Change> changes;
    bool wakeUpPosted = false;  // a call of applyPending is queued (or running)
};

QString MonitorListModel::headerText(int column)
{
    if (column < 0 || column >= kColumnCount)
        return {};
    const std::string_view header = columnHeader(column);
    return QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size()));
}

int MonitorListModel::columnWidth(int column)
{
    if (column < 0 || column >= kColumnCount)
        return 0;
    return kColumnWidths[static_cast<size_t>(column)];
}

MonitorListModel::MonitorListModel(MonitorList& list, QObject* parent)
    : QAbstractTableModel(parent)
    , m_list(list)
    , m_inbox(std::make_shared<Inbox>())
    , m_relay(GuiRelay::create(this))
{
    // Subscribe before reading the rows, so that nothing made meanwhile is missed; a change
    // that the first reading already shows is recognised by its row identity and skipped.
    std::weak_ptr<Inbox> weakInbox = m_inbox;
    std::shared_ptr<GuiRelay> relay = m_relay;
    m_token = m_list.subscribe([weakInbox, relay, this](const MonitorList::Change& change) {
        std::shared_ptr<Inbox> inbox = weakInbox.lock();
        if (!inbox)
            return;
        std::lock_guard lock(inbox->mutex);
        inbox->changes.push_back(change);
        if (!inbox->wakeUpPosted) {
            inbox->wakeUpPosted = true;
            // `this` is the relay's target and the call's context: the call is dropped if
            // the model is gone before it runs.
            relay->post([this] { applyPending(); });
        }
    });

    const auto rows = m_list.snapshotWithIds();
    m_rows.reserve(rows.size());
    for (const auto& [id, record] : rows) {
        Row& row = *m_rows.emplace_back(std::make_unique<Row>());
        row.id = id;
        setRecord(row, record, changedFields(MonitorRecord{}, record));
        row.dirtyColumns = 0;
        count(row, +1);
    }
    m_counts.users = static_cast<int>(m_rows.size());
}

MonitorListModel::~MonitorListModel()
{
    m_relay->detach();
    m_list.unsubscribe(m_token);
}

int MonitorListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int MonitorListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant MonitorListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !inRange(index.row()) || index.column() >= kColumnCount)
        return {};
    const Row& row = rowAt(index.row());
    const bool marked = index.column() == CellNickname && m_marked && m_marked(utf8ToAnsi(row.record.userId));
    const QString shown = shownText(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return marked ? shown + QStringLiteral("（仅通知）") : shown;
    case Qt::ToolTipRole: {
        QString tip = marked ? shown + QStringLiteral("（仅通知：开播时通知，不下载）") : shown;
        if (row.recording && m_figures) {
            if (const std::optional<flv::StageFigures> figures = m_figures(row.id))
                tip += (tip.isEmpty() ? QString() : QStringLiteral("\n"))
                    + QString::fromStdString(figuresText(mediaFigures(*figures)));
        }
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::DecorationRole:
        return index.column() == CellNickname ? QVariant(stateIcon(row.state)) : QVariant();
    case Qt::BackgroundRole:
        return stateBackground(row.state);
    case SortKeyRole:
        return isNumericColumn(index.column()) ? QVariant(sortKey(index.row(), index.column())) : QVariant(shown);
    case RowStateRole:
        return static_cast<int>(row.state);
    default:
        return {};
    }
}

QVariant MonitorListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText(section);
    return {};
}

void MonitorListModel::setNicknameMark(std::function<bool(const Text& userId)> marked)
{
    m_marked = std::move(marked);
    refreshMarks();
}

void MonitorListModel::refreshMarks()
{
    if (!m_rows.empty())
        emit dataChanged(index(0, CellNickname), index(rowCount() - 1, CellNickname), {Qt::DisplayRole, Qt::ToolTipRole});
}

RowId MonitorListModel::idAt(int row) const
{
    return inRange(row) ? rowAt(row).id : 0;
}

int MonitorListModel::rowOf(RowId id) const
{
    return locate(-1, id);
}

std::optional<MonitorRecord> MonitorListModel::record(int row) const
{
    if (!inRange(row))
        return std::nullopt;
    return rowAt(row).record;
}

QString MonitorListModel::shownText(int row, int column) const
{
    if (!inRange(row) || column < 0 || column >= kColumnCount)
        return {};
    if (column == CellSerial)
        return QString::number(row + 1);
    return rowAt(row).shown[static_cast<size_t>(column)];
}

MonitorListModel::RowState MonitorListModel::rowState(int row) const
{
    return inRange(row) ? rowAt(row).state : RowState::Idle;
}

std::array<double, kVisibleCellCount> MonitorListModel::emptyKeys()
{
    std::array<double, kVisibleCellCount> keys;
    keys.fill(kNoNumber);
    return keys;
}

bool MonitorListModel::isNumericColumn(int column)
{
    return column == CellSerial || column == CellUserId || column == CellRoom || column == CellFileSize
        || column == CellThread || column == CellComments;
}

double MonitorListModel::sortKey(int row, int column) const
{
    if (!inRange(row) || !isNumericColumn(column))
        return kNoNumber;
    if (column == CellSerial)
        return row + 1;
    return rowAt(row).keys[static_cast<size_t>(column)];
}

std::vector<Text> MonitorListModel::recordingFiles() const
{
    std::vector<Text> files;
    for (const auto& row : m_rows) {
        if (row->recording && !row->record.filePath.empty())
            files.push_back(utf8ToAnsi(row->record.filePath));
    }
    return files;
}

int MonitorListModel::locate(int hint, RowId id) const
{
    if (inRange(hint) && rowAt(hint).id == id)
        return hint;
    // The table appends new rows only, each with a larger identity: the mirror stays sorted.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                     [](const std::unique_ptr<Row>& row, RowId wanted) { return row->id < wanted; });
    if (it == m_rows.end() || (*it)->id != id)
        return -1;
    return static_cast<int>(it - m_rows.begin());
}

MonitorListModel::Row* MonitorListModel::stagedRow(RowId id)
{
    const auto it = std::lower_bound(m_staged.begin(), m_staged.end(), id,
                                     [](const Row& row, RowId wanted) { return row.id < wanted; });
    return it == m_staged.end() || it->id != id ? nullptr : &*it;
}

void MonitorListModel::setRecord(Row& row, const MonitorRecord& record, RecordFields fields)
{
    row.record = record;
    // Only the columns made of the changed fields are made again (the download identity and
    // the figures are never shown in a column).
    for (int c = CellSerial + 1; c < kColumnCount; ++c) {
        if ((fieldsOfCell(c) & fields) == 0)
            continue;
        const auto column = static_cast<size_t>(c);
        QString text = QString::fromStdString(cellText(record, 0, c));
        if (isNumericColumn(c))
            row.keys[column] = numericKey(c, record);
        if (text == row.shown[column] && !isNumericColumn(c))
            continue;
        row.shown[column] = std::move(text);
        row.dirtyColumns |= static_cast<std::uint16_t>(1u << c);
    }
    if (fields & (FieldLive | FieldRecording))
        updateState(row);
}

void MonitorListModel::updateState(Row& row)
{
    row.live = row.record.live == LiveState::Live;
    row.recording = row.record.isRecording();
    const RowState state = row.recording ? RowState::Recording : row.live ? RowState::Live : RowState::Idle;
    if (state == row.state)
        return;
    row.state = state;
    // The mark and the tint span the whole row.
    row.dirtyColumns = kAllColumns;
}

void MonitorListModel::count(const Row& row, int sign)
{
    m_counts.live += row.live ? sign : 0;
    m_counts.recording += row.recording ? sign : 0;
}

// One slice of changes: inserted rows are staged and announced together, changed rows are
// announced together at the end, and both are flushed before anything that moves rows.
class MonitorListModel::Slice {
public:
    explicit Slice(MonitorListModel& model)
        : m(model)
    {
    }

    void apply(const MonitorList::Change& change)
    {
        switch (change.kind) {
        case MonitorList::ChangeKind::RowInserted:
            insert(change.id);
            return;
        case MonitorList::ChangeKind::RowRemoved:
            remove(change.row, change.id);
            return;
        case MonitorList::ChangeKind::RowChanged:
            changeRow(change);
            return;
        }
    }

    void finish()
    {
        flushStaged();
        flushDirty();
    }

private:
    RowId lastId() const
    {
        if (!m.m_staged.empty())
            return m.m_staged.back().id;
        return m.m_rows.empty() ? 0 : m.m_rows.back()->id;
    }

    void insert(RowId id)
    {
        // An identity at or below the last one is a row the first reading already showed,
        // or one deleted again before it: either way there is nothing to add.
        if (id <= lastId())
            return;
        Row row;
        row.id = id;
        m.m_staged.push_back(std::move(row));
    }

    void remove(int hint, RowId id)
    {
        if (Row* staged = m.stagedRow(id)) {
            m.count(*staged, -1);
            m.m_staged.erase(m.m_staged.begin() + (staged - m.m_staged.data()));
            return;
        }
        const int at = m.locate(hint, id);
        if (at < 0)
            return;
        // The rows below move up: announce the changed ones while their indexes hold.
        flushDirty();
        m.count(m.rowAt(at), -1);
        m.beginRemoveRows({}, at, at);
        m.m_rows.erase(m.m_rows.begin() + at);
        m.endRemoveRows();
    }

    void changeRow(const MonitorList::Change& change)
    {
        Row* row = m.stagedRow(change.id);
        int at = -1;
        if (!row) {
            at = m.locate(change.row, change.id);
            if (at < 0)
                return;
            row = &m.rowAt(at);
        }
        const bool wasDirty = row->dirtyColumns != 0;
        m.count(*row, -1);
        m.setRecord(*row, change.record, change.fields);
        m.count(*row, +1);
        if (at >= 0 && !wasDirty && row->dirtyColumns != 0)
            m.m_dirtyRows.push_back(at);
    }

    void flushStaged()
    {
        if (m.m_staged.empty())
            return;
        const int first = static_cast<int>(m.m_rows.size());
        const int last = first + static_cast<int>(m.m_staged.size()) - 1;
        m.beginInsertRows({}, first, last);
        for (Row& row : m.m_staged) {
            row.dirtyColumns = 0;
            m.m_rows.push_back(std::make_unique<Row>(std::move(row)));
        }
        m.m_staged.clear();
        m.endInsertRows();
    }

    void flushDirty()
    {
        std::vector<int>& dirty = m.m_dirtyRows;
        if (dirty.empty())
            return;
        std::sort(dirty.begin(), dirty.end());
        // One dataChanged per run of adjacent rows, over the columns that changed in it.
        std::size_t i = 0;
        while (i < dirty.size()) {
            const int first = dirty[i];
            int last = first;
            std::uint16_t columns = 0;
            for (; i < dirty.size() && dirty[i] <= last + 1; ++i) {
                last = dirty[i];
                Row& row = m.rowAt(last);
                columns |= row.dirtyColumns;
                row.dirtyColumns = 0;
            }
            if (columns == 0)
                continue;
            int left = 0;
            while (!(columns & (1u << left)))
                ++left;
            int right = kColumnCount - 1;
            while (!(columns & (1u << right)))
                --right;
            emit m.dataChanged(m.index(first, left), m.index(last, right));
        }
        dirty.clear();
    }

    MonitorListModel& m;
};

bool MonitorListModel::applySlice(std::chrono::microseconds budget)
{
    {
        std::lock_guard lock(m_inbox->mutex);
        if (m_backlog.empty())
            m_backlog.swap(m_inbox->changes);
        else
            std::move(m_inbox->changes.begin(), m_inbox->changes.end(), std::back_inserter(m_backlog));
        m_inbox->changes.clear();
        if (m_backlog.empty()) {
            m_inbox->wakeUpPosted = false;
            return true;
        }
    }
    const Counts before = m_counts;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto elapsed = [&start] { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start); };
    const bool unbounded = budget == std::chrono::microseconds::max();
    Slice slice(*this);
    int applied = 0;
    while (!m_backlog.empty() && (unbounded || applied < m_sliceChanges)) {
        slice.apply(m_backlog.front());
        m_backlog.pop_front();
        // The clock is read now and then only; a change costs about a microsecond.
        if (++applied % 64 == 0 && elapsed() >= budget)
            break;
    }
    // The views answer the announcements here; that takes longer than applying the changes.
    slice.finish();
    m_counts.users = static_cast<int>(m_rows.size());
    emit changesApplied();
    if (!(m_counts == before))
        emit countsChanged();
    // The next slice takes as many changes as fit the budget at this slice's pace, the
    // views' work included. It grows by at most half at a time and stays within
    // kMaxSliceChanges, since the next burst may be of dearer changes (a row whose state
    // changes is repainted whole).
    if (applied >= 64 && !unbounded) {
        const double perChange = static_cast<double>(elapsed().count()) / applied;
        const double fit = static_cast<double>(budget.count()) / std::max(perChange, 0.01);
        const double limit = std::min(1.5 * m_sliceChanges, static_cast<double>(kMaxSliceChanges));
        m_sliceChanges = static_cast<int>(std::clamp(fit, 64.0, limit));
    }

    if (!m_backlog.empty())
        return false;
    std::lock_guard lock(m_inbox->mutex);
    if (!m_inbox->changes.empty())
        return false;
    m_inbox->wakeUpPosted = false;
    return true;
}

void MonitorListModel::applyPending()
{
    if (!applySlice(m_sliceBudget)) {
        // The rest waits behind the input and painting that queued up meanwhile. The flag
        // stays set, so the listener does not queue a second call.
        m_relay->post([this] { applyPending(); });
    }
}

} // namespace qingtong
