// The main window over the core against the loopback fake of the service and a loopback
// FLV stream: monitoring switched on and off from the toolbar, live users recorded while
// the list follows, recordings stopped one by one or all at once.
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

#include "GuiFixture.h"
#include "app/Persistence.h"
#include "GuiTests.h"
#include "gui/MessageBox.h"
#include "platform/files.h"
#include "support/FakeService.h"
#include "support/FlvStreamServer.h"

namespace qingtong::guitest {

using namespace std::chrono_literals;
using test::FakeService;
using test::FlvStreamServer;

class LiveWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeService> service;
    std::unique_ptr<FlvStreamServer> streams;
    std::unique_ptr<WindowRig> rig;

    // A user of the fake, listed in the table, with an id and a room of the service's
    // lengths; live users stream from `path`, or have no stream address when it is "".
    void addUser(const char* uid, const char* nickname, const char* account, bool live, const std::string& path = {},
                 int tags = -1)
    {
        const std::string id = uid;
        const std::string room = "731234567890" + id.substr(id.size() > 7 ? id.size() - 7 : 0);
        service->addUser({std::string("sec") + uid, uid, nickname, account, std::string("5") + uid, live, room});
        if (!path.empty()) {
            FlvStreamServer::Script script;
            script.tags = tags;
            script.interval = 3ms;
            streams->setScript(path, script);
            service->setStreamUrl(room, streams->url(path));
        } else if (live) {
            service->setStreamUrl(room, "");
        }
        rig->addRow(nickname, account, uid);
    }

    QString downloadState(int row) const { return rig->shown(row, CellDownload); }

private slots:
    void init()
    {
        service = std::make_unique<FakeService>();
        QVERIFY(service->running());
        service->install();
        streams = std::make_unique<FlvStreamServer>();
        MonitorOptions options = WindowRig::fastOptions();
        options.sweepPause = 300ms;
        rig = std::make_unique<WindowRig>(options);
        QVERIFY(createDirectory(rig->context.settings.downloadFolder()));
    }

    void cleanup()
    {
        rig.reset();
        streams.reset();
        service.reset();
        setServiceConfig(ServiceConfig{});
    }

    // With 2,000 users the sweep comes back to a row only every few minutes; the list shows a
    // recording's size growing every few seconds all the same, and sorts by it.
    void recordingSizeGrowsWhileTheSweepIsAway()
    {
        MonitorOptions options = WindowRig::fastOptions();
        options.rowPause = 50ms;   // a sweep over the list takes more than a minute and a half
        options.reportInterval = 300ms;
        rig = std::make_unique<WindowRig>(options);
        QVERIFY(createDirectory(rig->context.settings.downloadFolder()));
        addUser("3456789012301", "青桐小站", "qingtong.zhan", true, "/grow.flv");
        for (int i = 0; i < 1999; ++i)
            rig->addRow("user", "a", std::to_string(1000000 + i).c_str());
        MonitorListModel& model = *rig->window->model();
        QTRY_COMPARE(model.rowCount(), 2000);
        QCOMPARE(rig->controller->startMonitoring(), StartResult::Started);

        // Sizes as the model sorts them, each time the shown size changes.
        std::vector<double> sizes;
        QString last;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QString shown = rig->shown(0, CellFileSize);
                if (shown != last && !shown.isEmpty() && shown != u8("0 kb")) {
                    last = shown;
                    sizes.push_back(model.sortKey(0, CellFileSize));
                }
                return sizes.size() >= 3;
            }(),
            30000);
        QVERIFY(std::is_sorted(sizes.begin(), sizes.end()));
        QVERIFY(sizes.front() < sizes.back());
        QVERIFY(service->requests(FakeService::Endpoint::LiveStatus).size() < 2000);
        rig->controller->stopMonitoring();
    }

    // The monitoring states of the toolbar: off, on, still on after "No", off after "Yes".
    void startAndStop()
    {
        addUser("3456789012301", "青桐小站", "qingtong.zhan", false);
        MainWindow& w = *rig->window;
        QAction* start = rig->window->startAction();
        QAction* stop = rig->window->stopAction();

        start->trigger();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 监控任务进行中.."));
        QVERIFY(start->isChecked());
        QVERIFY(stop->isEnabled());
        QVERIFY(rig->controller->isMonitoring());

        // A second click while monitoring keeps the button checked and starts nothing new.
        start->trigger();
        QVERIFY(start->isChecked());
        QVERIFY(rig->controller->isMonitoring());

        MessageBox::setNextAnswer(MessageBox::No);
        stop->trigger();
        QCOMPARE(MessageBox::lastText(), u8("停止监控后将终止所有正在下载的任务，确认要停止监控？"));
        QVERIFY(rig->controller->isMonitoring());
        QVERIFY(start->isChecked());
        QVERIFY(stop->isEnabled());
        QTRY_COMPARE(rig->shown(0, CellLiveState), u8("还未开播"));

        MessageBox::setNextAnswer(MessageBox::Yes);
        stop->trigger();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 监控任务被停止。"));
        QVERIFY(!start->isChecked());
        QVERIFY(!stop->isEnabled());
        QVERIFY(!rig->controller->isMonitoring());

        // And on again.
        start->trigger();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 监控任务进行中.."));
        QVERIFY(rig->controller->isMonitoring());
    }

    // Rows in every state: live and recording, live without a stream, recorded and ended,
    // not live; the status bar counts them. Then the commands on them, with the list sorted
    // so that its rows are not the table's: copy, locate, stop one recording, stop all.
    void liveUsersRecorded()
    {
        QStringList opened;
        rig->window->setFileOpener([&opened](const QString& path) {
            opened << path;
            return true;
        });
        addUser("3456789012301", "青桐小站", "qingtong.zhan", true, "/a.flv");
        addUser("3456789012302", "夜猫子电台", "yemaozi_fm", false);
        addUser("3456789012303", "山城老火锅", "shancheng666", true, "/c.flv", 40);
        addUser("3456789012304", "阿蓝的日常", "alan.daily", true, "/d.flv");
        addUser("3456789012305", "北方的狼", "beifang", true);
        MainWindow& w = *rig->window;
        w.show();
        w.start();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 就绪。"));

        rig->window->startAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(0), u8("正在下载"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(2), u8("下载完成"), 10000);
        // The third user's broadcast ends; its row keeps the end text of its recording.
        service->setLive("3456789012303", false);
        QTRY_COMPARE_WITH_TIMEOUT(rig->shown(2, CellLiveState), u8("还未开播"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(2), u8("下载完成"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(3), u8("正在下载"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig->shown(4, CellStream), u8("获取失败"), 10000);
        QCOMPARE(rig->shown(1, CellLiveState), u8("还未开播"));
        QCOMPARE(rig->shown(0, CellLiveState), u8("正在直播"));
        QCOMPARE(rig->shown(4, CellLiveState), u8("正在直播"));
        QCOMPARE(rig->shown(0, CellStream), QString::fromStdString(streams->url("/a.flv")));
        QVERIFY(!rig->shown(0, CellFilePath).isEmpty());
        // The file size is shown as the recording grows, and so is the download rate.
        QTRY_VERIFY_WITH_TIMEOUT(rig->shown(0, CellFileSize) != u8("0 kb") && !rig->shown(0, CellFileSize).isEmpty(),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.countsText().contains(u8("下载 0 B/s")), 10000);
        QVERIFY(w.countsText().startsWith(u8("用户 5    直播 3    录制 2    下载 ")));
        // The list shows the state at a glance.
        QCOMPARE(w.model()->rowState(0), MonitorListModel::RowState::Recording);
        QCOMPARE(w.model()->rowState(1), MonitorListModel::RowState::Idle);
        QCOMPARE(w.model()->rowState(4), MonitorListModel::RowState::Live);

        const QByteArray shot = qgetenv("QINGTONG_SCREENSHOT");
        if (!shot.isEmpty()) {
            // Wait for the widths to follow the texts (they settle a moment after a change).
            QTest::qWait(300);
            QVERIFY(w.grab().save(QString::fromLocal8Bit(shot), "PNG"));
        }

        // Sorted by user id, largest first: the first user's row is the list's last.
        w.listView()->sortByColumn(CellUserId, Qt::DescendingOrder);
        QCOMPARE(rig->listed(4, CellNickname), u8("青桐小站"));
        QCOMPARE(rig->listed(1, CellNickname), u8("阿蓝的日常"));
        rig->select(4);
        w.copyStreamAction()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(streams->url("/a.flv")));
        w.locateFileAction()->trigger();
        QCOMPARE(opened, QStringList{rig->shown(0, CellFilePath)});

        // Stop only the first recording (its user goes off the air so that it is not
        // started again); the fourth records on.
        service->setLive("3456789012301", false);
        const int boxes = MessageBox::shownCount();
        w.stopDownloadAction()->trigger();
        QCOMPARE(MessageBox::shownCount(), boxes);
        QTRY_COMPARE(downloadState(0), u8("下载终止"));
        QCOMPARE(downloadState(3), u8("正在下载"));

        MessageBox::setNextAnswer(MessageBox::Yes);
        rig->window->stopAction()->trigger();
        QTRY_COMPARE(downloadState(3), u8("下载终止"));
        // The end text is written a moment before the recording leaves the controller's count.
        QTRY_COMPARE(rig->controller->runningRecordings(), 0);
    }

    // A recording row's figures: in the tooltip of its cells, and in the status bar while it
    // is selected; an idle row has neither.
    void recordingFigures()
    {
        addUser("3456789012301", "青桐小站", "qingtong.zhan", true, "/a.flv");
        addUser("3456789012302", "夜猫子电台", "yemaozi_fm", false);
        MainWindow& w = *rig->window;
        w.show();
        rig->window->startAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(0), u8("正在下载"), 10000);
        const QModelIndex recording = w.model()->index(0, CellFileSize);
        QTRY_VERIFY_WITH_TIMEOUT(w.model()->data(recording, Qt::ToolTipRole).toString().contains(u8("媒体时长 00:00:0")),
                                 10000);
        QVERIFY(w.model()->data(recording, Qt::ToolTipRole).toString().contains(u8(" kbps")));
        QVERIFY(!w.model()->data(w.model()->index(1, CellNickname), Qt::ToolTipRole).toString().contains(u8("媒体时长")));

        rig->select(1);
        QTRY_COMPARE(w.figuresText(), QString());
        rig->select(0);
        QTRY_VERIFY(w.figuresText().startsWith(u8("青桐小站: 媒体时长 ")));
        QVERIFY(w.statusBar()->isAncestorOf(w.findChild<QLabel*>(QStringLiteral("statusFigures"))));
        rig->select(-1);
        QTRY_COMPARE(w.figuresText(), QString());
    }

    // Closing the window while a recording runs ends it promptly: the list is saved and
    // the file holds what was downloaded.
    void closeWhileRecording()
    {
        addUser("3456789012301", "青桐小站", "qingtong.zhan", true, "/a.flv");
        MainWindow& w = *rig->window;
        w.show();
        rig->window->startAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(downloadState(0), u8("正在下载"), 10000);
        const Text path = test::cellAt(rig->context.list, 0, CellFilePath);
        QTRY_VERIFY(fileSize(path) > 0);

        w.close();
        QCOMPARE(rig->controller->runningRecordings(), 0);
        QVERIFY(!rig->controller->isMonitoring());
        QCOMPARE(readTextFile(rig->file("userList.txt")), gbk("青桐小站--qingtong.zhan--3456789012301\r\n"));
        const Text body = readTextFile(path);
        QVERIFY(body.size() > 9);
        QCOMPARE(body.substr(0, 3), Text("FLV"));
    }

    // Another run of the program changes the list while the window monitors: at the next
    // sweep the window's list shows the user it added and no longer the one it removed.
    void listChangedByAnotherRun()
    {
        service->addUser({"sec1", "1", "青桐小站", "d1", "51", false, ""});
        service->addUser({"sec2", "2", "夜猫子电台", "d2", "52", false, ""});
        std::ofstream(rig->nativeFile("userList.txt"), std::ios::binary) << gbk("青桐小站--d1--1\r\n");
        rig->window->start();
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        rig->window->startAction()->trigger();
        QTRY_COMPARE(rig->shown(0, CellLiveState), u8("还未开播"));

        AppContext other;
        other.runDirectory = rig->context.runDirectory;
        startupLoad(other);
        QVERIFY(other.list.deleteRow(0));
        MonitorRecord cells;
        cells.nickname = "夜猫子电台";
        cells.account = "d2";
        cells.userId = "2";
        other.list.appendRow(cells);
        QVERIFY(saveMonitorList(other));

        QTRY_COMPARE_WITH_TIMEOUT(rig->shown(0, CellUserId), u8("2"), 5000);
        QCOMPARE(rig->window->model()->rowCount(), 1);
        QCOMPARE(rig->shown(0, CellSerial), u8("1"));
        QCOMPARE(rig->shown(0, CellNickname), u8("夜猫子电台"));
        QTRY_COMPARE_WITH_TIMEOUT(rig->shown(0, CellLiveState), u8("还未开播"), 5000);
    }
};

} // namespace qingtong::guitest

using qingtong::guitest::LiveWindowTest;
QINGTONG_GUI_TEST(LiveWindowTest)

#include "LiveWindowTest.moc"
