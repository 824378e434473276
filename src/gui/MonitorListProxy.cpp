/*
 * Presents the monitor table through a sorting and filtering proxy. The constructor binds the
 * source model and a Chinese-locale collator. setFilterText stores a trimmed search text and
 * re-runs filterAcceptsRow over the source rows, while lessThan orders rows by the source's
 * numeric sort keys or shown texts. Dynamic sorting lets changes in the source re-sort and
 * re-filter with no further call, and idAt maps a shown row back through mapToSource to the
 * source's row identity.
 */
#include "gui/MonitorListProxy.h"

#include <cmath>

#include "gui/MonitorListModel.h"

namespace qingtong {

namespace {

// The columns the filter text is searched in; a row passes when any one of them matches.
constexpr int kFilterColumns[] = {CellNickname, CellAccount, CellUserId};

} // namespace

MonitorListProxy::MonitorListProxy(MonitorListModel* source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
    , m_collator(QLocale(QLocale::Chinese, QLocale::China))
{
    // Numeric mode compares runs of digits by value, so "a2" sorts before "a10".
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(source);
    setSortRole(MonitorListModel::SortKeyRole);
    // With this on, the proxy re-sorts and re-filters by itself when the source's data or rows
    // change.
    setDynamicSortFilter(true);
}

void MonitorListProxy::setFilterText(const QString& text)
{
    const QString filter = text.trimmed();
    // A text that trims to the current filter, such as the same search with a blank added, returns
    // before the filter is run again over every row.
    if (filter == m_filter)
        return;
    m_filter = filter;
    invalidateRowsFilter();
}

RowId MonitorListProxy::idAt(int row) const
{
    // Any row outside the shown range, including every row of an empty view, gives 0 instead of
    // being mapped.
    if (row < 0 || row >= rowCount())
        return 0;
    // Column 0 serves for any column, since only the mapped row is used.
    return m_source->idAt(mapToSource(index(row, 0)).row());
}

bool MonitorListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // An empty filter accepts every row without reading any cell.
    if (m_filter.isEmpty())
        return true;
    for (int column : kFilterColumns) {
        // The filter may match anywhere inside a cell's shown text.
        if (m_source->shownText(sourceRow, column).contains(m_filter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool MonitorListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The proxy sorts in descending order by asking lessThan(right, left); empty cells stay
    // last either way.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    // In descending order Qt calls lessThan(right, left). An empty left against a filled right
    // then returns true, so the empty cell still comes after the filled one.
    auto emptyLast = [ascending](bool leftEmpty, bool rightEmpty) {
        return ascending ? !leftEmpty && rightEmpty : leftEmpty && !rightEmpty;
    };
    // Both indexes are in the sorted column, so the left one's column stands for both.
    const int column = left.column();
    if (MonitorListModel::isNumericColumn(column)) {
        const double a = m_source->sortKey(left.row(), column);
        const double b = m_source->sortKey(right.row(), column);
        // A NaN key counts as an empty cell and is handled before a < b, which is false both ways
        // for NaN. Two NaN keys give false either way and so compare equal.
        if (std::isnan(a) || std::isnan(b))
            return emptyLast(std::isnan(a), std::isnan(b));
        return a < b;
    }
    const QString& a = m_source->shownText(left.row(), column);
    const QString& b = m_source->shownText(right.row(), column);
    // Two empty texts compare equal, because emptyLast(true, true) is false in both orders.
    if (a.isEmpty() || b.isEmpty())
        return emptyLast(a.isEmpty(), b.isEmpty());
    return m_collator.compare(a, b) < 0;
}

} // namespace qingtong
