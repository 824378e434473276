/*
 * The main window of the monitor: it builds a toolbar with a search box, the monitor list, a popup
 * menu and a status bar, and turns their actions into commands on the controller and the shared
 * context. The list is a MonitorListModel over the context's list, seen through a sorting and
 * filtering MonitorListProxy, whose widths ListColumns keeps. Status texts from any thread go
 * through GuiStatusSink and the GuiRelay, so the labels are only touched on the GUI thread. A
 * one-second timer feeds the recording files to DownloadRate for the counts line. start() begins
 * the start-up load and the promo fetch; shutdown(), run once from closeEvent or the destructor,
 * saves the list and the layout.
 */
#include "gui/MainWindow.h"

#include <cmath>
#include <set>
#include <system_error>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QSizePolicy>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeView>

#include "app/Persistence.h"
#include "danmaku/RecordingComments.h"
#include "gui/AddObjectDialog.h"
#include "gui/GuiFonts.h"
#include "gui/GuiRelay.h"
#include "gui/GuiText.h"
#include "gui/ListColumns.h"
#include "gui/MessageBox.h"
#include "gui/MonitorListModel.h"
#include "gui/MonitorListProxy.h"
#include "gui/NotifySettingsGroup.h"
#include "gui/PromoPanel.h"
#include "gui/PromoPicture.h"
#include "gui/SettingsDialog.h"
#include "gui/UserScheduleDialog.h"
#include "monitor/MonitorController.h"
#include "monitor/RecordingProgress.h"
#include "platform/byteSize.h"
#include "platform/codePage.h"
#include "service/ServiceConfig.h"

namespace qingtong {

namespace {

// The size of the outer frame; showEvent takes the frame off, since resize() sets the inner size.
const QSize kOuterSize(1186, 592);
const QPoint kPosition(50, 50);

const char* const kTitle = "青桐抖音直播间实时监控下载(免费永久版)";

const char* const kAskStop = "停止监控后将终止所有正在下载的任务，确认要停止监控？";
const char* const kAskDelete = "删除对象后将从配置中移出，确认要删除该对象？";
const char* const kNotDownloading = "该对象未在下载状态，无需停止。";

// The texts in this file are UTF-8 literals, so each one shown goes through this.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// A saved place is used only where a screen can show enough of the window to grab it.
bool onSomeScreen(const QRect& geometry)
{
    // A place counts as shown when some screen's free area overlaps it by at least 100 by 50
    // pixels; a window saved on a screen since removed shares no area with any screen, and
    // restoreLayout then falls back to kPosition and kOuterSize.
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect visible = screen->availableGeometry().intersected(geometry);
        if (visible.width() >= 100 && visible.height() >= 50)
            return true;
    }
    return false;
}

// Paths and addresses keep both ends when they do not fit: the folder's start and the
// file's name.
class ElideMiddleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Set after the base call, which fills the option from the index and would otherwise leave
        // the elide mode of the view.
        option->textElideMode = Qt::ElideMiddle;
    }
};

} // namespace

// Status texts from any thread, shown in the status bar in the order they were set.
class GuiStatusSink : public StatusSink {
public:
    GuiStatusSink(std::shared_ptr<GuiRelay> relay, MainWindow* window)
        : m_relay(std::move(relay))
        , m_window(window)
    {
    }

    void setStatus(const Text& text) override
    {
        // The text is turned into a QString here, on the calling thread; only the copy travels in
        // the posted closure, and applyStatus runs wherever the relay delivers it.
        MainWindow* window = m_window;
        const QString shown = toQString(text);
        m_relay->post([window, shown] { window->applyStatus(shown); });
    }

private:
    std::shared_ptr<GuiRelay> m_relay;
    MainWindow* m_window;
};

// Toolbar before list, because buildList connects m_filterEdit; list before status bar, because
// buildStatusBar connects the list's selection model and updateCounts reads the model and the
// proxy. restoreLayout comes last, as it needs m_columns and the sections of the list.
MainWindow::MainWindow(AppContext& context, MonitorController& controller, QWidget* parent)
    : QMainWindow(parent)
    , m_context(context)
    , m_controller(controller)
    , m_commands(context, &controller)
    , m_relay(GuiRelay::create(this))
    , m_savedLayout(loadWindowLayout(context.runDirectory))
{
    setWindowTitle(u8(kTitle));
    setObjectName(QStringLiteral("mainWindow"));

    buildToolbar();
    buildList();
    buildMenu();
    buildStatusBar();

    // The previous sink is kept so the destructor can put it back.
    m_statusSink = std::make_unique<GuiStatusSink>(m_relay, this);
    m_previousSink = m_context.status;
    m_context.status = m_statusSink.get();

    // Users marked "notify only" carry the mark after their nickname, whoever sets it.
    m_model->setNicknameMark([this](const Text& userId) { return m_context.notify.notifyOnly(userId); });
    // The listener posts rather than refreshing at once, so refreshMarks runs on the GUI thread
    // whichever thread changes the mark.
    m_context.notify.setNotifyOnlyListener(
        [relay = m_relay, this](const Text&, bool) { relay->post([this] { m_model->refreshMarks(); }); });

    restoreLayout();
}

// Order matters: shutdown does nothing a second time after closeEvent; workers are joined before
// the relay is detached, since the promo worker posts closures that use this window.
MainWindow::~MainWindow()
{
    // Nothing may report to this window once it starts to go.
    shutdown();
    m_workers.joinAll();
    m_context.notify.setNotifyOnlyListener({});
    m_relay->detach();
    m_context.status = m_previousSink;
}

void MainWindow::buildToolbar()
{
    m_toolbar = new QToolBar(u8("工具条"), this);
    m_toolbar->setObjectName(QStringLiteral("toolBar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar->setFont(listFont());
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);

    auto addTool = [this](QStyle::StandardPixmap icon, const char* text, const char* name) {
        // Icons come from the window's style, so they follow the platform's look.
        QAction* action = m_toolbar->addAction(style()->standardIcon(icon), u8(text));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    m_addObjectAction = addTool(QStyle::SP_FileDialogNewFolder, "添加监控对象", "addObjectAction");
    m_toolbar->addSeparator();
    m_settingsAction = addTool(QStyle::SP_FileDialogDetailedView, "监控设置", "settingsAction");
    m_toolbar->addSeparator();
    m_startAction = addTool(QStyle::SP_MediaPlay, "开始监控", "startAction");
    m_stopAction = addTool(QStyle::SP_MediaStop, "停止监控", "stopAction");
    m_toolbar->addSeparator();

    // The add and settings buttons show as pressed while their window is open.
    m_addObjectAction->setCheckable(true);
    m_settingsAction->setCheckable(true);
    // Checkable, so the start button shows as pressed while the monitor runs; startMonitoring
    // keeps or clears the check.
    m_startAction->setCheckable(true);
    // The stop button is enabled only once a start has succeeded, and disabled again by
    // stopMonitoring.
    m_stopAction->setEnabled(false);

    connect(m_addObjectAction, &QAction::triggered, this, &MainWindow::openAddWindow);
    connect(m_settingsAction, &QAction::triggered, this, &MainWindow::openSettingsWindow);
    connect(m_startAction, &QAction::triggered, this, &MainWindow::startMonitoring);
    connect(m_stopAction, &QAction::triggered, this, &MainWindow::stopMonitoring);

    // The search box sits at the right end of the toolbar, above the list it filters.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_filterEdit = new QLineEdit(m_toolbar);
    m_filterEdit->setObjectName(QStringLiteral("filterEdit"));
    m_filterEdit->setPlaceholderText(u8("查找：昵称、抖音号或用户id"));
    m_filterEdit->setClearButtonEnabled(true);
    m_filterEdit->setFont(listFont());
    m_filterEdit->setFixedWidth(240);
    m_filterEdit->setToolTip(u8("只显示昵称、抖音号或用户id含有此文字的对象（Ctrl+F）"));
    m_toolbar->addWidget(m_filterEdit);
    // The shortcut belongs to the window, so Ctrl+F reaches the search box from wherever the focus
    // is.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_filterEdit->setFocus(Qt::ShortcutFocusReason);
        m_filterEdit->selectAll();
    });

    addToolBar(Qt::TopToolBarArea, m_toolbar);
}

void MainWindow::buildList()
{
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    m_list = new QTreeView(central);
    m_list->setObjectName(QStringLiteral("monitorList"));
    m_list->setFont(listFont());
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setIconSize(QSize(12, 12));

    // The view shows the proxy, but ListColumns and the figures source work on the source model
    // and its row ids.
    m_model = new MonitorListModel(m_context.list, this);
    m_model->setFiguresSource([this](RowId id) { return m_controller.recordingFigures(id); });
    m_proxy = new MonitorListProxy(m_model, this);
    m_list->setModel(m_proxy);
    m_list->header()->setSectionsMovable(false);
    // The comment count stands beside the size; the file path stays last, taking the room left.
    m_list->header()->moveSection(m_list->header()->visualIndex(CellComments), m_list->header()->visualIndex(CellFilePath));
    // Section -1 shows no sort indicator, so the rows keep the table's order until a header is
    // clicked or restoreLayout sorts.
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // A click on a header sorts by that column; sorting by "序号" gives the table's order.
    m_list->setSortingEnabled(true);
    // Made after setModel, so the header already has its sections to size.
    m_columns = new ListColumns(m_list, m_model);
    auto* elideMiddle = new ElideMiddleDelegate(m_list);
    m_list->setItemDelegateForColumn(CellStream, elideMiddle);
    m_list->setItemDelegateForColumn(CellFilePath, elideMiddle);

    connect(m_filterEdit, &QLineEdit::textChanged, m_proxy, &MonitorListProxy::setFilterText);
    // The counts line shows the number of shown rows while a filter is set, so it follows each
    // change of the filter text.
    connect(m_filterEdit, &QLineEdit::textChanged, this, &MainWindow::updateCounts);
    connect(m_model, &MonitorListModel::countsChanged, this, &MainWindow::updateCounts);

    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A right click on a row selects it first, so the menu's actions act on that row; on empty
        // space the old selection stays.
        const QModelIndex index = m_list->indexAt(pos);
        if (index.isValid())
            m_list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    // A double-click shows the row's file in the file manager, as "定位文件" does.
    connect(m_list, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { locateFile(m_proxy->idAt(index.row())); });

    layout->addWidget(m_list, 1);
    m_promoPanel = new PromoPanel(central);
    layout->addWidget(m_promoPanel);
    setCentralWidget(central);

    // The hidden page's box: never seen; only its page is fetched (see startPromoFetch).
    m_browser = new QWidget(this);
    m_browser->setObjectName(QStringLiteral("hiddenBrowser"));
    m_browser->hide();
}

void MainWindow::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("popupMenu"));
    auto addItem = [this](const char* text, const char* name) {
        QAction* action = m_menu->addAction(u8(text));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    m_copyStreamAction = addItem("复制直播源", "copyStreamAction");
    m_menu->addSeparator();
    m_deleteObjectAction = addItem("删除对象", "deleteObjectAction");
    m_menu->addSeparator();
    m_stopDownloadAction = addItem("停止下载", "stopDownloadAction");
    m_menu->addSeparator();
    m_locateFileAction = addItem("定位文件", "locateFileAction");
    m_menu->addSeparator();
    m_notifyOnlyAction = addItem("仅通知（不下载）", "notifyOnlyAction");
    m_notifyOnlyAction->setCheckable(true);
    // The mark shown is the selected row's, as the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        const Text userId = selectedUserId();
        m_notifyOnlyAction->setEnabled(!userId.empty());
        m_notifyOnlyAction->setChecked(!userId.empty() && m_context.notify.notifyOnly(userId));
    });
    connect(m_notifyOnlyAction, &QAction::triggered, this, &MainWindow::setSelectedNotifyOnly);
    QAction* scheduleAction = addItem("检查时段与录制时长…", "userScheduleAction");
    connect(m_menu, &QMenu::aboutToShow, scheduleAction, [this, scheduleAction] {
        scheduleAction->setEnabled(!selectedUserId().empty());
    });
    connect(scheduleAction, &QAction::triggered, this, [this] {
        // When nothing is selected, selectedRowId gives 0; a missing record or an empty user id
        // leaves the dialog unopened.
        const std::optional<MonitorRecord> record = m_context.list.recordById(selectedRowId());
        if (!record || record->userId.empty())
            return;
        UserScheduleDialog dialog(m_context.runDirectory, utf8ToAnsi(record->userId),
                                  QString::fromStdString(record->nickname), this);
        dialog.exec();
    });

    // Live comments of the user: as Config.ini says, or the user's own choice.
    QMenu* danmakuMenu = m_menu->addMenu(u8("弹幕"));
    danmakuMenu->setObjectName(QStringLiteral("danmakuMenu"));
    auto* danmakuChoices = new QActionGroup(danmakuMenu);
    // Choice 0 follows the settings, 1 records, 2 does not; the aboutToShow check below and
    // setSelectedDanmaku map std::optional<bool> to these indexes both ways.
    const char* const danmakuTexts[] = {"按设置", "录制", "不录制"};
    for (int choice = 0; choice < 3; ++choice) {
        QAction* action = danmakuMenu->addAction(u8(danmakuTexts[choice]));
        action->setObjectName(QStringLiteral("danmakuAction%1").arg(choice));
        action->setCheckable(true);
        danmakuChoices->addAction(action);
        connect(action, &QAction::triggered, this, [this, choice] { setSelectedDanmaku(choice); });
        m_danmakuActions[choice] = action;
    }
    connect(m_menu, &QMenu::aboutToShow, this, [this, danmakuMenu] {
        const Text userId = selectedUserId();
        danmakuMenu->setEnabled(!userId.empty());
        const std::optional<bool> on = userId.empty() ? std::nullopt
            : danmaku::userComments(m_context.runDirectory, ansiToUtf8(userId));
        // No stored choice checks index 0, true index 1, false index 2; the action group unchecks
        // the others.
        m_danmakuActions[on ? (*on ? 1 : 2) : 0]->setChecked(true);
    });

    connect(m_copyStreamAction, &QAction::triggered, this, &MainWindow::copyStreamAddress);
    connect(m_deleteObjectAction, &QAction::triggered, this, &MainWindow::deleteSelectedRow);
    connect(m_stopDownloadAction, &QAction::triggered, this, &MainWindow::stopSelectedDownload);
    connect(m_locateFileAction, &QAction::triggered, this, [this] { locateFile(selectedRowId()); });
}

void MainWindow::buildStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("statusBar"));
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setFont(listFont());
    m_statusLabel = new QLabel(m_statusBar);
    m_statusLabel->setObjectName(QStringLiteral("statusText"));
    // The status text takes the spare width; figures and counts stay at the right end as permanent
    // widgets.
    m_statusBar->addWidget(m_statusLabel, 1);
    m_figuresLabel = new QLabel(m_statusBar);
    m_figuresLabel->setObjectName(QStringLiteral("statusFigures"));
    m_statusBar->addPermanentWidget(m_figuresLabel);
    m_countsLabel = new QLabel(m_statusBar);
    m_countsLabel->setObjectName(QStringLiteral("statusCounts"));
    m_statusBar->addPermanentWidget(m_countsLabel);
    setStatusBar(m_statusBar);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::updateSelectedFigures);

    // With DownloadRate's three-second window, each rate is averaged over about three samples.
    m_rateTimer.setInterval(1000);
    connect(&m_rateTimer, &QTimer::timeout, this, &MainWindow::sampleDownloadRate);
    m_rateTimer.start();
    // Fills the counts line before the first tick of the timer.
    updateCounts();
}

void MainWindow::restoreLayout()
{
    const WindowLayout& saved = m_savedLayout;
    if (saved.geometry && onSomeScreen(*saved.geometry)) {
        // The inner geometry, as it was saved: the frame goes around it.
        setGeometry(*saved.geometry);
        m_geometryRestored = true;
    } else {
        move(kPosition);
        resize(kOuterSize);
    }
    if (saved.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);

    // Applied at once; columns with a saved width of 0 keep fitting their contents.
    m_columns->setUserWidths(saved.columnWidths);
    // A sortColumn of -1, as currentLayout writes for no sort, leaves the table's order.
    if (saved.sortColumn >= 0)
        m_list->sortByColumn(saved.sortColumn, saved.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

WindowLayout MainWindow::currentLayout() const
{
    WindowLayout layout;
    const bool maximized = isMaximized() || isFullScreen();
    // When maximized, the normal geometry is kept, so a restore returns to the place the window
    // had before it was maximized.
    layout.geometry = maximized ? normalGeometry() : geometry();
    // An empty rectangle is not saved, so restoreLayout then falls back to the default place.
    if (layout.geometry->isEmpty())
        layout.geometry.reset();
    layout.maximized = maximized;
    layout.columnWidths = m_columns->userWidths();
    layout.sortColumn = m_list->header()->sortIndicatorSection();
    // Any section outside the visible cells, including -1 for no sort, is stored as -1.
    if (layout.sortColumn < 0 || layout.sortColumn >= kVisibleCellCount)
        layout.sortColumn = -1;
    layout.sortDescending = layout.sortColumn >= 0 && m_list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    return layout;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Done only on the first show; later shows keep the size the person has.
    if (m_sizedToFrame)
        return;
    m_sizedToFrame = true;
    if (m_geometryRestored || isMaximized())
        return;
    // The first size is that of the outer frame; resize() sets the inner one.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() > 0 || frame.height() > 0)
        resize(kOuterSize - frame);
}

void MainWindow::start()
{
    // Only the first call does anything, so a second start never loads the list twice.
    if (m_started)
        return;
    m_started = true;
    AppContext* context = &m_context;
    try {
        // The thread is joined in shutdown, before the list is saved.
        m_startupThread = std::thread([context] { startupLoad(*context); });
    } catch (const std::system_error&) {
        // Without a thread the load runs here: slower to show, but nothing is lost.
        startupLoad(*context);
    }
    startPromoFetch();
}

void MainWindow::startPromoFetch()
{
    const ServiceConfig config = serviceConfig();
    if (!config.browserPage.empty()) {
        const Text page = config.browserPage;
        // Fetched on a worker; the body is not used.
        m_workers.start([page] { fetchBody(page); });
    }
    // With nothing to fetch, promoFinished(false) still tells listeners the fetch is over.
    if (config.promoDocument.empty() || config.pictureHost.empty()) {
        emit promoFinished(false);
        return;
    }
    const Text document = config.promoDocument;
    const Text host = config.pictureHost;
    std::shared_ptr<GuiRelay> relay = m_relay;
    // start returns false when the worker could not be started; promoFinished(false) below then
    // stands for the result.
    const bool started = m_workers.start([this, relay, document, host] {
        const Text name = fetchPromoPictureName(document);
        QImage image;
        if (!name.empty()) {
            const Bytes body = fetchBody(promoPictureUrl(host, name));
            // Decoded here too, so that a large or broken picture never stalls the window.
            if (!body.empty())
                image.loadFromData(body.data(), static_cast<int>(body.size()));
            // Larger pictures are scaled to fit 240 by 240 with their shape kept: 480 by 300
            // becomes 240 by 150.
            if (!image.isNull() && (image.width() > 240 || image.height() > 240))
                image = image.scaled(240, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // Without a picture the panel stays hidden and the list keeps the whole width.
        relay->post([this, image] {
            m_promoPanel->showPicture(image);
            emit promoFinished(!image.isNull());
        });
    });
    if (!started)
        emit promoFinished(false);
}

QString MainWindow::statusText() const
{
    return m_statusLabel->text();
}

QString MainWindow::countsText() const
{
    return m_countsLabel->text();
}

void MainWindow::sampleDownloadRate()
{
    // Each second the files of the rows that record are sampled; the rate feeds both the counts
    // and the selected row's figures.
    m_bytesPerSecond = m_rate.sample(m_model->recordingFiles(), DownloadRate::Clock::now());
    updateCounts();
    updateSelectedFigures();
}

QString MainWindow::figuresText() const
{
    return m_figuresLabel->text();
}

void MainWindow::updateSelectedFigures()
{
    const RowId id = selectedRowId();
    // An id of 0 means no selection, and then the label is cleared.
    const std::optional<flv::StageFigures> figures = id != 0 ? m_controller.recordingFigures(id) : std::nullopt;
    QString text;
    if (figures) {
        const std::optional<MonitorRecord> record = m_context.list.recordById(id);
        text = QString::fromStdString(record ? record->nickname : std::string()) + QStringLiteral(": ")
            + QString::fromStdString(qingtong::figuresText(mediaFigures(*figures))) + QStringLiteral("  ");
    }
    // Set only when the text differs, to spare a relayout of the status bar each second.
    if (text != m_figuresLabel->text())
        m_figuresLabel->setText(text);
}

void MainWindow::updateCounts()
{
    const MonitorListModel::Counts counts = m_model->counts();
    const double rate = m_bytesPerSecond;
    QString users = u8("用户 %1").arg(counts.users);
    // The shown count appears only while a filter is set, e.g. "用户 120（显示 3）".
    if (!m_proxy->filterText().isEmpty())
        users += u8("（显示 %1）").arg(m_proxy->rowCount());
    // The rate is rounded to whole bytes before formatting: 1536.4 becomes 1536.
    const QString text = u8("%1    直播 %2    录制 %3    下载 %4/s ")
                             .arg(users)
                             .arg(counts.live)
                             .arg(counts.recording)
                             .arg(toQString(formatByteSize(static_cast<std::int64_t>(std::llround(rate)))));
    if (text != m_countsLabel->text())
        m_countsLabel->setText(text);
}

void MainWindow::applyStatus(const QString& text)
{
    m_statusLabel->setText(text);
    // statusChanged carries the same text to any listener, after the label has it.
    emit statusChanged(text);
}

void MainWindow::setStatus(const QString& text)
{
    // Through the sink, so that the window's own texts keep their order among those of
    // the worker threads.
    m_statusSink->setStatus(fromQString(text));
}

void MainWindow::setFileOpener(FileLocator::Opener opener)
{
    m_locator = FileLocator(std::move(opener));
}

void MainWindow::setFolderChooser(FolderChooser chooser)
{
    m_folderChooser = std::move(chooser);
}

bool MainWindow::backgroundWorkPending() const
{
    return m_workers.running() > 0;
}

void MainWindow::waitForBackgroundWork()
{
    m_workers.joinAll();
}

void MainWindow::openAddWindow()
{
    // Checked by hand, as exec() blocks; the inner block destroys the dialog before the button is
    // released.
    m_addObjectAction->setChecked(true);
    {
        AddObjectDialog dialog(m_context, m_workers, this);
        dialog.exec();
    }
    m_addObjectAction->setChecked(false);
}

void MainWindow::openSettingsWindow()
{
    m_settingsAction->setChecked(true);
    {
        SettingsDialog dialog(m_context, this);
        // Only a chooser that was set is handed on; otherwise the dialog keeps its own.
        if (m_folderChooser)
            dialog.setFolderChooser(m_folderChooser);
        dialog.addGroup(new NotifySettingsGroup(m_context, &dialog));
        dialog.exec();
    }
    m_settingsAction->setChecked(false);
}

void MainWindow::startMonitoring()
{
    // The start button belongs to a check group: a click never unchecks it. While the
    // monitor runs, a further click changes nothing, so there is never a second monitor.
    m_startAction->setChecked(true);
    // The controller's state, not the button's, decides whether a start is needed.
    if (m_controller.isMonitoring())
        return;
    // The controller reports each outcome in the status bar.
    if (m_commands.startMonitoring().ok())
        m_stopAction->setEnabled(true);
    else
        m_startAction->setChecked(false);
}

void MainWindow::stopMonitoring()
{
    // Without a yes, the monitor and the buttons stay as they were.
    if (!MessageBox::askYesNo(this, u8(kAskStop)))
        return;
    // The controller reports the stop in the status bar itself.
    m_commands.stopMonitoring();
    m_startAction->setChecked(false);
    m_stopAction->setEnabled(false);
}

void MainWindow::setSelectedNotifyOnly(bool on)
{
    const Text userId = selectedUserId();
    if (userId.empty())
        return;
    // A mark that could not be written still holds for this run; the person is told it will not
    // last.
    if (m_commands.setNotifyOnly({{userId, on}}).code == CommandCode::NotSaved)
        MessageBox::inform(this, u8("无法写入 notifyOnly.txt，本次设置仅在程序关闭前有效。"));
}

void MainWindow::setSelectedDanmaku(int choice)
{
    const Text userId = selectedUserId();
    if (userId.empty())
        return;
    // Choice 0 clears the user's own choice, so Config.ini decides again.
    const std::optional<bool> on = choice == 0 ? std::nullopt : std::optional<bool>(choice == 1);
    if (!danmaku::setUserComments(m_context.runDirectory, ansiToUtf8(userId), on))
        MessageBox::inform(this, u8("无法写入 userSettings.ini，弹幕设置未保存。"));
}

Text MainWindow::selectedUserId() const
{
    const std::optional<MonitorRecord> record = m_context.list.recordById(selectedRowId());
    // The record keeps the id in UTF-8; callers here get it in the ANSI code page, and the danmaku
    // calls convert it back.
    return record ? utf8ToAnsi(record->userId) : Text();
}

RowId MainWindow::selectedRowId() const
{
    // The selection is in the list's (sorted, filtered) order; the proxy names the table's row.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return 0;
    return m_proxy->idAt(rows.first().row());
}

void MainWindow::copyStreamAddress()
{
    const RowId id = selectedRowId();
    if (id == 0)
        return;
    // What the row shows: the address, or the text of a failed room query.
    const QString address = m_model->shownText(m_model->rowOf(id), CellStream);
    if (!address.isEmpty())
        QApplication::clipboard()->setText(address);
}

void MainWindow::deleteSelectedRow()
{
    const RowId id = selectedRowId();
    if (id == 0)
        return;
    if (MessageBox::askYesNo(this, u8(kAskDelete)))
        m_commands.deleteRows({id});
}

void MainWindow::stopSelectedDownload()
{
    const RowId id = selectedRowId();
    if (id == 0)
        return;
    // Only NotRecording is told to the person; other outcomes are left to the status bar.
    if (m_commands.stopRecording(id).code == CommandCode::NotRecording)
        MessageBox::inform(this, u8(kNotDownloading));
}

void MainWindow::locateFile(RowId id)
{
    if (id == 0)
        return;
    // An empty path means there is no file to show, and nothing opens.
    const Text path = m_controller.locateFilePath(id);
    if (!path.empty())
        m_locator.locate(toQString(path));
}

void MainWindow::shutdown()
{
    // Both closeEvent and the destructor call this; only the first call runs it.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Taken while the window still has its place on the screen.
    const WindowLayout layout = currentLayout();
    // Hidden first, so the window is gone from the screen while the controller stops its
    // recordings.
    hide();
    m_rateTimer.stop();
    m_controller.shutdown();
    // The start-up load must have ended, or the rows it had not read yet would be lost
    // from userList.txt by the save below.
    if (m_startupThread.joinable())
        m_startupThread.join();
    // Saved after the join, so the list written holds every row read at start-up.
    saveMonitorList(m_context);
    // Only what differs from the file is written: the layout is no reason to touch it.
    if (!(layout == m_savedLayout))
        saveWindowLayout(m_context.runDirectory, layout);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    shutdown();
    event->accept();
}

} // namespace qingtong
