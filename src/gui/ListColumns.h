#pragma once

#include <array>
#include <vector>

#include <QObject>
#include <QTimer>

#include "face/RowText.h"

class QModelIndex;
class QTreeView;

namespace qingtong {

class MonitorListModel;

// The widths of the list's columns. Each column fits its contents: never narrower than the
// width it starts with or than its header, and no wider than kMaxFitted (kMaxFittedStream for
// the stream address, whose middle is left out instead; a tooltip shows the rest), growing as
// longer texts arrive. A column whose width the person has set (by
// dragging its edge) keeps that width. The file path, shown last, takes the room that is left.
//
// Only the texts that change are measured (the rows a change names), so a list of
// thousands costs nothing extra once it is shown. GUI thread.
class ListColumns : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxFitted = 360;
    static constexpr int kMaxFittedStream = 180;
    using Widths = std::array<int, kVisibleCellCount>;

    ListColumns(QTreeView* view, MonitorListModel* model);

    // Widths set by the person; 0 for a column that fits its contents. The file path
    // stretches and has no width of its own.
    Widths userWidths() const;
    // Takes such widths (from the last run) and applies them at once.
    void setUserWidths(const Widths& widths);

    // Measures every row and fits the columns now (also done a moment after each change).
    void fitAll();

private:
    void measureRows(int first, int last, int firstColumn, int lastColumn);
    void schedule();
    void apply();
    int textWidth(int column, const QString& text);

    QTreeView* m_view;
    MonitorListModel* m_model;
    Widths m_user{};
    Widths m_content{};
    // Advance of each character of the basic plane in the view's font, -1 until measured:
    // a text's width is the sum, so that a long list is measured in a few milliseconds.
    std::vector<short> m_advance;
    int m_margin = 0;
    QTimer m_applyTimer;
    bool m_applying = false;
};

} // namespace qingtong
