/*
 * Sets up a GUI test rig: a temporary run directory, a context pointed at it, a controller and the
 * real main window built over both. Cell readers either query the window's table model directly or
 * go through the list view's sorted, filtered model.
 */
#include "GuiFixture.h"

#include <QItemSelectionModel>

namespace qingtong::guitest {

using namespace std::chrono_literals;

MonitorOptions WindowRig::fastOptions()
{
    MonitorOptions options;
    options.rowPause = 10ms;
    options.sweepPause = 200ms;
    options.stallTimeout = 5s;
    return options;
}

WindowRig::WindowRig(MonitorOptions options)
{
    context.runDirectory = dir.path();
    context.settings.setDownloadFolder(context.runDirectory + "/Download");
    // The controller comes before the window, since the window is built over it.
    controller = std::make_unique<MonitorController>(context, options);
    window = std::make_unique<MainWindow>(context, *controller);
}

WindowRig::~WindowRig()
{
    // The window goes first because it was given the controller and must not outlive it.
    window.reset();
    controller.reset();
}

RowId WindowRig::addRow(const char* nickname, const char* account, const char* userId)
{
    MonitorRecord row;
    row.nickname = nickname;
    row.account = account;
    row.userId = userId;
    const RowId id = context.list.appendRow(row);
    return id;
}

Text WindowRig::file(const char* name) const
{
    return context.runDirectory + "/" + name;
}

std::string WindowRig::nativeFile(const char* name) const
{
    return ansiToUtf8(file(name));
}

QString WindowRig::shown(int row, int column) const
{
    MonitorListModel* model = window->model();
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

QString WindowRig::listed(int row, int column) const
{
    // Unlike shown, this reads the view's model, so row numbers follow the current sort and
    // filter.
    const QAbstractItemModel* shownModel = window->listView()->model();
    return shownModel->data(shownModel->index(row, column), Qt::DisplayRole).toString();
}

void WindowRig::select(int row) const
{
    QTreeView* list = window->listView();
    // Clearing first means a negative row leaves nothing selected.
    list->selectionModel()->clearSelection();
    if (row >= 0)
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace qingtong::guitest
