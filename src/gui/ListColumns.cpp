#include "gui/ListColumns.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>

#include "gui/MonitorListModel.h"

namespace qingtong {

namespace {

// The column shown last, which takes the room that is left; every other column is fitted.
constexpr int kStretched = CellFilePath;

constexpr bool fitted(int column)
{
    return column >= 0 && column < kVisibleCellCount && column != kStretched;
}

} // namespace

ListColumns::ListColumns(QTreeView* view, MonitorListModel* model)
    : QObject(view)
    , m_view(view)
    , m_model(model)
{
    QHeaderView* header = m_view->header();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(24);

    // Widths are set a moment after the changes, so that a burst of them costs one layout.
    m_applyTimer.setSingleShot(true);
    m_applyTimer.setInterval(100);
    connect(&m_applyTimer, &QTimer::timeout, this, &ListColumns::apply);

    // The source model, not the view's: widths follow the whole table, whatever is filtered.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { measureRows(first, last, 0, kVisibleCellCount - 1); });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                measureRows(topLeft.row(), bottomRight.row(), topLeft.column(),
                            std::min(bottomRight.column(), kVisibleCellCount - 1));
            });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // Widths set here are ours; any other change of a column but the last is the person's.
        if (m_applying || !fitted(column))
            return;
        m_user[static_cast<size_t>(column)] = width;
    });

    fitAll();
}

ListColumns::Widths ListColumns::userWidths() const
{
    return m_user;
}

void ListColumns::setUserWidths(const Widths& widths)
{
    for (int c = 0; c < kVisibleCellCount; ++c)
        m_user[static_cast<size_t>(c)] = fitted(c) ? std::max(0, widths[static_cast<size_t>(c)]) : 0;
    apply();
}

void ListColumns::fitAll()
{
    m_content.fill(0);
    if (m_model->rowCount() > 0)
        measureRows(0, m_model->rowCount() - 1, 0, kVisibleCellCount - 1);
    apply();
}

int ListColumns::textWidth(int column, const QString& text)
{
    if (text.isEmpty())
        return 0;
    if (m_advance.empty()) {
        m_advance.assign(0x10000, -1);
        // The item's margins as the view's style draws them, and a little air.
        m_margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 8;
    }
    const QFontMetrics metrics(m_view->font());
    int width = 0;
    for (const QChar c : text) {
        if (c.isSurrogate()) {
            // Outside the basic plane (emoji and the like): measured as a whole, rarely.
            width = metrics.horizontalAdvance(text);
            break;
        }
        short& advance = m_advance[c.unicode()];
        if (advance < 0)
            advance = static_cast<short>(metrics.horizontalAdvance(c));
        width += advance;
    }
    // The state mark beside the name.
    const int icon = column == CellNickname ? m_view->iconSize().width() + 8 : 0;
    return width + m_margin + icon;
}

void ListColumns::measureRows(int first, int last, int firstColumn, int lastColumn)
{
    bool grown = false;
    for (int c = std::max(0, firstColumn); c <= lastColumn; ++c) {
        if (!fitted(c))
            continue;
        int& widest = m_content[static_cast<size_t>(c)];
        if (m_user[static_cast<size_t>(c)] > 0)
            continue;  // the person's width holds, whatever the texts
        for (int r = first; r <= last; ++r) {
            const int width = textWidth(c, m_model->shownText(r, c));
            if (width > widest) {
                widest = width;
                grown = true;
            }
        }
    }
    if (grown)
        schedule();
}

void ListColumns::schedule()
{
    if (!m_applyTimer.isActive())
        m_applyTimer.start();
}

void ListColumns::apply()
{
    m_applyTimer.stop();
    QHeaderView* header = m_view->header();
    m_applying = true;
    for (int c = 0; c < kVisibleCellCount && c < header->count(); ++c) {
        if (!fitted(c))
            continue;
        const auto i = static_cast<size_t>(c);
        int width = m_user[i];
        if (width <= 0) {
            const int fitted = std::min(m_content[i], c == CellStream ? kMaxFittedStream : kMaxFitted);
            width = std::max({MonitorListModel::columnWidth(c), header->sectionSizeHint(c), fitted});
        }
        if (header->sectionSize(c) != width)
            header->resizeSection(c, width);
    }
    m_applying = false;
}

} // namespace qingtong
