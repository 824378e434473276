#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QAction>
#include <QString>
#include <QTreeView>

#include "app/AppContext.h"
#include "gui/MainWindow.h"
#include "gui/MonitorListModel.h"
#include "gui/MonitorListProxy.h"
#include "gui/PromoPanel.h"
#include "monitor/MonitorController.h"
#include "platform/codePage.h"
#include "support/Gbk.h"
#include "support/RowCells.h"
#include "support/TempFolder.h"

namespace qingtong::guitest {

using test::gbk;
inline QString u8(const char* utf8) { return QString::fromUtf8(utf8); }

// A run directory of its own, the context on it, a controller with short pacing and the
// real main window over them. Made and dropped in the order the program uses.
struct WindowRig {
    explicit WindowRig(MonitorOptions options = fastOptions());
    ~WindowRig();

    static MonitorOptions fastOptions();

    RowId addRow(const char* nickname, const char* account, const char* userId);
    Text file(const char* name) const;              // GBK path in the run directory
    std::string nativeFile(const char* name) const;

    QString shown(int row, int column) const;       // a row of the table, as the model shows it
    QString listed(int row, int column) const;      // the list's row `row`, sorted and filtered
    void select(int row) const;                     // selects the list's row `row`; -1: none
    WorkerThreads& workers() const { return window->workers(); }

    test::TempFolder dir;
    AppContext context;
    std::unique_ptr<MonitorController> controller;
    std::unique_ptr<MainWindow> window;
};

} // namespace qingtong::guitest
