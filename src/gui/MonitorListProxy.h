#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

#include "app/MonitorList.h"
#include "face/RowText.h"

namespace qingtong {

class MonitorListModel;

// What the list view shows of the table: its rows sorted by a column and filtered by a
// search text. A view only: the table's order, its serial numbers and userList.txt never
// change from it. Commands on a shown row find the table's row through idAt().
class MonitorListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit MonitorListProxy(MonitorListModel* source, QObject* parent = nullptr);

    // Shows only the rows whose nickname, account (抖音号) or user id contains `text`,
    // ignoring letter case and the blanks around it; empty shows every row.
    void setFilterText(const QString& text);
    QString filterText() const { return m_filter; }

    // The table's identity of the row shown at `row`; 0 out of range.
    RowId idAt(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    // Numbers by value (sizes by bytes), empty cells after the filled ones; texts in the
    // order of Chinese dictionaries, digits within them by value.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    MonitorListModel* m_source;
    QString m_filter;
    QCollator m_collator;
};

} // namespace qingtong
