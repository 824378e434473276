#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <QImage>
#include <QMainWindow>
#include <QTimer>

#include "app/AppContext.h"
#include "commands/Commands.h"
#include "gui/DownloadRate.h"
#include "gui/FileLocator.h"
#include "gui/WindowLayout.h"
#include "gui/WorkerThreads.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QStatusBar;
class QToolBar;
class QTreeView;

namespace qingtong {

class GuiRelay;
class GuiStatusSink;
class ListColumns;
class MonitorController;
class MonitorListModel;
class MonitorListProxy;
class PromoPanel;

// The main window: toolbar with the search box, the list of monitored objects, status bar
// with the counts, pop-up menu, and the promotional side panel. A thin shell: every command
// is a call into the core.
//
// The window lives on the GUI thread. Worker threads reach it only through queued calls
// (the list model's change inbox, the status sink, the picture fetch); none of them
// touches a widget.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using FolderChooser = std::function<QString(QWidget* parent, const QString& current)>;

    // The context's status sink is set to this window's status bar for the window's life.
    // Both the context and the controller must outlive the window. The window takes its
    // place, size, column widths and sorting from section [window] of Config.ini.
    MainWindow(AppContext& context, MonitorController& controller, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The work once the window exists: start-up load on its own thread, the promotional
    // picture and the hidden page, both fetched off the GUI thread. Returns at once.
    void start();

    // Toolbar buttons.
    QAction* addObjectAction() const { return m_addObjectAction; }
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* startAction() const { return m_startAction; }
    QAction* stopAction() const { return m_stopAction; }
    // Pop-up menu items; each acts on the selected row.
    QAction* copyStreamAction() const { return m_copyStreamAction; }
    QAction* deleteObjectAction() const { return m_deleteObjectAction; }
    QAction* stopDownloadAction() const { return m_stopDownloadAction; }
    QAction* locateFileAction() const { return m_locateFileAction; }
    // Checkable: the selected row's user is announced when live, never recorded.
    QAction* notifyOnlyAction() const { return m_notifyOnlyAction; }
    // The row menu's choice of live comments: 0 as Config.ini says, 1 recorded, 2 not.
    QAction* danmakuAction(int choice) const { return m_danmakuActions[choice]; }

    QMenu* popupMenu() const { return m_menu; }
    QTreeView* listView() const { return m_list; }
    QLineEdit* filterEdit() const { return m_filterEdit; }
    MonitorListModel* model() const { return m_model; }     // the table, in its own order
    MonitorListProxy* proxy() const { return m_proxy; }     // what the list shows
    ListColumns* columns() const { return m_columns; }
    PromoPanel* promoPanel() const { return m_promoPanel; }
    QString statusText() const;
    QString countsText() const;
    // The figures of the selected row's recording ("" when it does not record).
    QString figuresText() const;
    // GUI thread: shows a status text (the status sink queues its texts here).
    void applyStatus(const QString& text);

    // Tests replace what opens the file manager and what asks for a folder.
    void setFileOpener(FileLocator::Opener opener);
    void setFolderChooser(FolderChooser chooser);

    // The window's background threads; the add window runs its batches on them.
    WorkerThreads& workers() { return m_workers; }
    // Threads still busy (start-up load, add batches, picture fetch).
    bool backgroundWorkPending() const;
    void waitForBackgroundWork();

    // Keeps the window's layout in Config.ini, hides the window, ends monitoring and every
    // recording, saves the list. Runs once; closing the window runs it.
    void shutdown();

public slots:
    // Shows the counts and the download rate in the status bar.
    void updateCounts();
    // Samples the growth of the recordings' files (run each second by a timer).
    void sampleDownloadRate();
    // Shows the figures of the selected row's recording in the status bar.
    void updateSelectedFigures();

signals:
    void statusChanged(const QString& text);
    // The promotional step has ended: shown tells whether the side panel shows a picture.
    void promoFinished(bool shown);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildToolbar();
    void buildList();
    void buildMenu();
    void buildStatusBar();
    void restoreLayout();
    WindowLayout currentLayout() const;
    void setStatus(const QString& text);

    void openAddWindow();
    void openSettingsWindow();
    void startMonitoring();
    void stopMonitoring();
    void copyStreamAddress();
    void deleteSelectedRow();
    void stopSelectedDownload();
    void locateFile(RowId id);
    void setSelectedNotifyOnly(bool on);
    void setSelectedDanmaku(int choice);

    RowId selectedRowId() const;
    Text selectedUserId() const;    // GBK, as the notify-only marks hold it; "" when none
    void startPromoFetch();

    AppContext& m_context;
    MonitorController& m_controller;
    Commands m_commands;
    std::shared_ptr<GuiRelay> m_relay;
    std::unique_ptr<GuiStatusSink> m_statusSink;
    StatusSink* m_previousSink = nullptr;
    FileLocator m_locator;
    FolderChooser m_folderChooser;
    WindowLayout m_savedLayout;  // as read from Config.ini at start

    QToolBar* m_toolbar = nullptr;
    QAction* m_addObjectAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_startAction = nullptr;
    QAction* m_stopAction = nullptr;
    QLineEdit* m_filterEdit = nullptr;

    QTreeView* m_list = nullptr;
    MonitorListModel* m_model = nullptr;
    MonitorListProxy* m_proxy = nullptr;
    ListColumns* m_columns = nullptr;
    PromoPanel* m_promoPanel = nullptr;
    QWidget* m_browser = nullptr;

    QMenu* m_menu = nullptr;
    QAction* m_copyStreamAction = nullptr;
    QAction* m_deleteObjectAction = nullptr;
    QAction* m_stopDownloadAction = nullptr;
    QAction* m_locateFileAction = nullptr;
    QAction* m_notifyOnlyAction = nullptr;
    QAction* m_danmakuActions[3] = {};

    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_countsLabel = nullptr;
    QLabel* m_figuresLabel = nullptr;
    QTimer m_rateTimer;
    DownloadRate m_rate;
    double m_bytesPerSecond = 0;

    bool m_geometryRestored = false;
    bool m_sizedToFrame = false;
    bool m_started = false;
    bool m_shutDown = false;
    std::thread m_startupThread;
    WorkerThreads m_workers;  // last: joined before anything above goes
};

} // namespace qingtong
