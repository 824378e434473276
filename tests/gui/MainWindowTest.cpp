// The main window without a network: its shape, the table it shows, the pop-up menu's
// commands on rows written directly, and the shut-down.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

#include "GuiFixture.h"
#include "GuiTests.h"
#include "gui/ListColumns.h"
#include "gui/MessageBox.h"
#include "gui/WindowLayout.h"
#include "platform/IniFile.h"
#include "platform/files.h"

namespace qingtong::guitest {

class MainWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowRig> rig;

private slots:
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup() { rig.reset(); }

    void windowShape()
    {
        MainWindow& w = *rig->window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), u8("青桐抖音直播间实时监控下载(免费永久版)"));
        QCOMPARE(w.frameGeometry().topLeft(), QPoint(50, 50));
        QCOMPARE(w.frameGeometry().size(), QSize(1186, 592));

        QTreeView* list = w.findChild<QTreeView*>(QStringLiteral("monitorList"));
        QVERIFY(list);
        const char* headers[] = {"序号", "用户昵称", "抖音号", "用户id", "直播状态", "直播房间",
                                 "直播源", "下载状态", "文件尺寸", "下载线程", "文件路径", "弹幕"};
        const int widths[] = {50, 100, 100, 50, 100, 60, 80, 110, 80, 80, 100, 50};
        QHeaderView* header = list->header();
        QCOMPARE(header->count(), 12);
        for (int c = 0; c < 12; ++c) {
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), u8(headers[c]));
            // The first widths, or wider where the header's text needs it.
            QVERIFY(list->columnWidth(c) >= widths[c]);
            QVERIFY(list->columnWidth(c) >= header->sectionSizeHint(c) || c == 10);
            if (c != 10 && list->columnWidth(c) > widths[c])
                QCOMPARE(list->columnWidth(c), header->sectionSizeHint(c));
        }
        // The comment count is shown before the file path, which comes last and takes the rest.
        QCOMPARE(header->visualIndex(11), 10);
        QCOMPARE(header->visualIndex(10), 11);
        QCOMPARE(header->sectionViewportPosition(10) + header->sectionSize(10), list->viewport()->width());

        QToolBar* toolbar = w.findChild<QToolBar*>(QStringLiteral("toolBar"));
        QVERIFY(toolbar);
        const QList<QAction*> tools = toolbar->actions();
        QVERIFY(tools.size() >= 7);
        QAction* const named[] = {w.addObjectAction(), nullptr, w.settingsAction(), nullptr,
                                  w.startAction(), w.stopAction(), nullptr};
        const char* texts[] = {"添加监控对象", nullptr, "监控设置", nullptr, "开始监控", "停止监控", nullptr};
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(tools[i]->isSeparator(), texts[i] == nullptr);
            if (texts[i]) {
                QCOMPARE(tools[i], named[i]);
                QCOMPARE(tools[i]->text(), u8(texts[i]));
            }
        }
        QVERIFY(w.startAction()->isCheckable());
        QVERIFY(!w.startAction()->isChecked());
        QVERIFY(w.startAction()->isEnabled());
        QVERIFY(!w.stopAction()->isEnabled());
        QVERIFY(w.addObjectAction()->isEnabled() && w.settingsAction()->isEnabled());
        QVERIFY(w.filterEdit()->isVisible());
        QCOMPARE(w.filterEdit()->parentWidget(), toolbar);

        QMenu* menu = w.findChild<QMenu*>(QStringLiteral("popupMenu"));
        QVERIFY(menu);
        QAction* const items[] = {w.copyStreamAction(), nullptr, w.deleteObjectAction(), nullptr,
                                  w.stopDownloadAction(), nullptr, w.locateFileAction(), nullptr,
                                  w.notifyOnlyAction()};
        const char* itemTexts[] = {"复制直播源", nullptr, "删除对象", nullptr, "停止下载", nullptr, "定位文件", nullptr,
                                   "仅通知（不下载）"};
        QCOMPARE(menu->actions().size(), 11);
        // Then the user's watch hours and cap, and last the user's own choice of live comments.
        QCOMPARE(menu->actions()[9]->text(), u8("检查时段与录制时长…"));
        QCOMPARE(menu->actions()[10]->text(), u8("弹幕"));
        QVERIFY(menu->actions()[10]->menu());
        QCOMPARE(menu->actions()[10]->menu()->actions().size(), 3);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(menu->actions()[i]->isSeparator(), items[i] == nullptr);
            if (items[i]) {
                QCOMPARE(menu->actions()[i], items[i]);
                QCOMPARE(items[i]->text(), u8(itemTexts[i]));
            }
        }

        // Every object of the window has a plain ASCII name.
        const QList<QObject*> objects = w.findChildren<QObject*>();
        for (const QObject* object : objects) {
            const QString name = object->objectName();
            for (QChar c : name)
                QVERIFY2(c.unicode() < 0x80, qPrintable(name));
        }

        QVERIFY(w.findChild<QStatusBar*>(QStringLiteral("statusBar")));
        QVERIFY(!w.findChild<QWidget*>(QStringLiteral("hiddenBrowser"))->isVisible());

        // Without a picture there is no side panel: the list has the whole width, also
        // when the window grows.
        QVERIFY(!w.promoPanel()->isVisible());
        QCOMPARE(list->width(), w.centralWidget()->width());
        w.resize(w.width() + 200, w.height() + 100);
        QTRY_COMPARE(list->width(), w.centralWidget()->width());
        QCOMPARE(header->sectionViewportPosition(10) + header->sectionSize(10), list->viewport()->width());
    }

    // The start-up load fills the list from userList.txt off the GUI thread; the status bar
    // ends with the ready text. Starting with an empty list starts nothing.
    void startUpAndEmptyStart()
    {
        MainWindow& w = *rig->window;
        w.show();
        w.start();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 就绪。"));
        QCOMPARE(w.model()->rowCount(), 0);

        w.startAction()->trigger();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 列表中没有被监控对象，请先添加监控对象再开始监控任务。"));
        QVERIFY(!w.startAction()->isChecked());
        QVERIFY(!w.stopAction()->isEnabled());
        QVERIFY(!rig->controller->isMonitoring());
    }

    void startUpLoadsList()
    {
        QVERIFY(writeTextFile(rig->file("userList.txt"), gbk("甲--a1--11\r\nbroken line\r\n乙--b2--22\r\n")));
        MainWindow& w = *rig->window;
        w.start();
        QTRY_COMPARE(w.statusText(), u8("当前状态 -> 就绪。"));
        QTRY_COMPARE(w.model()->rowCount(), 2);
        QCOMPARE(rig->shown(1, CellSerial), u8("2"));
        QCOMPARE(rig->shown(1, CellNickname), u8("乙"));
        QCOMPARE(rig->shown(0, CellUserId), u8("11"));
    }

    // A right click selects the row under the mouse and opens the pop-up menu there.
    void popupSelectsRow()
    {
        rig->addRow("甲", "a1", "11");
        rig->addRow("乙", "b2", "22");
        MainWindow& w = *rig->window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.model()->rowCount(), 2);
        QTreeView* list = w.listView();
        const QPoint at = list->visualRect(list->model()->index(1, 1)).center();
        emit list->customContextMenuRequested(at);
        QVERIFY(w.popupMenu()->isVisible());
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().row(), 1);
        w.popupMenu()->hide();
    }

    // Every command of the pop-up menu does nothing at all without a selected row.
    void menuWithoutSelectionDoesNothing()
    {
        rig->addRow("甲", "a1", "11");
        test::setCellAt(rig->context.list, 0, CellStream, "https://example.invalid/s.flv");
        QApplication::clipboard()->setText(u8("before"));
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        rig->select(-1);
        const int boxes = MessageBox::shownCount();
        MainWindow& w = *rig->window;
        for (QAction* item : {w.copyStreamAction(), w.deleteObjectAction(), w.stopDownloadAction(), w.locateFileAction()})
            item->trigger();
        QCOMPARE(MessageBox::shownCount(), boxes);
        QCOMPARE(QApplication::clipboard()->text(), u8("before"));
        QCOMPARE(rig->context.list.rowCount(), 1);
    }

    void deleteAsksAndRenumbers()
    {
        for (const char* uid : {"11", "22", "33"})
            rig->addRow(uid, uid, uid);
        MainWindow& w = *rig->window;
        QTRY_COMPARE(w.model()->rowCount(), 3);
        rig->select(1);

        MessageBox::setNextAnswer(MessageBox::No);
        w.deleteObjectAction()->trigger();
        QCOMPARE(MessageBox::lastText(), u8("删除对象后将从配置中移出，确认要删除该对象？"));
        QCOMPARE(rig->context.list.rowCount(), 3);

        MessageBox::setNextAnswer(MessageBox::Yes);
        w.deleteObjectAction()->trigger();
        QTRY_COMPARE(w.model()->rowCount(), 2);
        QCOMPARE(rig->shown(0, CellUserId), u8("11"));
        QCOMPARE(rig->shown(1, CellUserId), u8("33"));
        QCOMPARE(rig->shown(0, CellSerial), u8("1"));
        QTRY_COMPARE(rig->shown(1, CellSerial), u8("2"));
    }

    // Row 0 is idle; "停止下载" tells so and changes nothing.
    void stopDownloadOnIdleRow()
    {
        rig->addRow("甲", "a1", "11");
        test::setCellAt(rig->context.list, 0, CellDownload, gbk("下载完成"));
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        rig->select(0);
        const int boxes = MessageBox::shownCount();
        MessageBox::setNextAnswer(MessageBox::Ok);
        rig->window->stopDownloadAction()->trigger();
        QCOMPARE(MessageBox::shownCount(), boxes + 1);
        QCOMPARE(MessageBox::lastText(), u8("该对象未在下载状态，无需停止。"));
        QCOMPARE(test::cellAt(rig->context.list, 0, CellDownload), gbk("下载完成"));
    }

    void copyStreamAddress_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("address") << u8("https://127.0.0.1:1/live/甲.flv") << u8("https://127.0.0.1:1/live/甲.flv");
        QTest::newRow("fetch failed") << u8("获取失败") << u8("获取失败");
        QTest::newRow("empty keeps clipboard") << QString() << u8("before");
    }
    void copyStreamAddress()
    {
        QFETCH(QString, cell);
        QFETCH(QString, clipboard);
        rig->addRow("甲", "a1", "11");
        test::setCellAt(rig->context.list, 0, CellStream, utf8ToAnsi(cell.toStdString()));
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        QApplication::clipboard()->setText(u8("before"));
        rig->select(0);
        rig->window->copyStreamAction()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), clipboard);
    }

    void locateFile()
    {
        QStringList opened;
        rig->window->setFileOpener([&opened](const QString& path) {
            opened << path;
            return true;
        });
        rig->addRow("甲", "a1", "11");
        rig->addRow("乙", "b2", "22");
        rig->addRow("丙", "c3", "33");
        const Text existing = rig->file("甲_202401011200.flv");
        QVERIFY(writeTextFile(existing, "FLV"));
        test::setCellAt(rig->context.list, 0, CellFilePath, existing);
        test::setCellAt(rig->context.list, 1, CellFilePath, rig->file("gone.flv"));
        QTRY_COMPARE(rig->window->model()->rowCount(), 3);
        for (int row : {0, 1, 2}) {
            rig->select(row);
            rig->window->locateFileAction()->trigger();
        }
        QCOMPARE(opened, QStringList{QString::fromStdString(ansiToUtf8(existing))});
    }

    // Rows inserted, deleted and changed by several threads at once: once the queue has
    // drained, the list shows exactly what the table holds, row by row.
    void modelFollowsConcurrentChanges()
    {
        // The smallest time slices, so that changes arrive while earlier ones wait in the model.
        rig->window->model()->setSliceBudget(std::chrono::microseconds(0));
        MonitorList& list = rig->context.list;
        for (int i = 0; i < 20; ++i)
            rig->addRow("x", "x", std::to_string(i).c_str());
        std::atomic<bool> go{false};
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&list, &go, &finished, t] {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    const RowId id = list.appendRow();
                    list.updateById(id, [&](MonitorRecord& row) { row.nickname = "t" + std::to_string(t) + "-" + std::to_string(i); });
                    if (i % 3 == 0)
                        list.deleteRow(0);
                    list.updateAt(i % 7, [i](MonitorRecord& row) {
                        row.size = SizeState::Measured;
                        row.bytes = static_cast<std::uint64_t>(i) * 1024;
                    });
                    if (i % 5 == 0)
                        list.deleteRowById(id);
                }
                ++finished;
            });
        }
        go = true;
        // The GUI thread applies changes while the workers still make them.
        while (finished < 4)
            QCoreApplication::processEvents();
        for (auto& thread : threads)
            thread.join();
        QTRY_COMPARE(rig->window->model()->rowCount(), list.rowCount());
        QCoreApplication::processEvents();
        const std::vector<MonitorRecord> rows = list.snapshot();
        const std::vector<RowId> ids = list.ids();
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            QCOMPARE(rig->window->model()->idAt(r), ids[static_cast<size_t>(r)]);
            QVERIFY(rig->window->model()->record(r) == rows[static_cast<size_t>(r)]);
        }
    }

    // Closing while the start-up load still reads the list must not drop the rows it had
    // not read yet from userList.txt.
    void closeDuringStartUpKeepsEveryRow()
    {
        Text list;
        for (int i = 0; i < 20000; ++i)
            list += gbk("用户") + std::to_string(i) + "--acc" + std::to_string(i) + "--" + std::to_string(i) + "\r\n";
        QVERIFY(writeTextFile(rig->file("userList.txt"), list));
        MainWindow& w = *rig->window;
        w.show();
        w.start();
        w.close();
        QCOMPARE(readTextFile(rig->file("userList.txt")), list);
    }

    // The place and size of the window, the widths the person set and the sorting come back
    // at the next start; Config.ini keeps its other sections byte for byte, and a start and
    // close that change nothing leave the file alone.
    void layoutKeptAcrossRestart()
    {
        const Text ini = gbk("[softSet]\r\nsave=/data/录像\r\nfolder=真\r\n; hosts\r\n[service]\r\nwebcastHost=127.0.0.1:9\r\n");
        QVERIFY(writeTextFile(rig->file("Config.ini"), ini));
        rig->addRow("青桐小站", "qingtong", "3456789012");
        const QRect placed(120, 90, 1000, 520);
        int draggedWidth = 0;
        {
            MainWindow& w = *rig->window;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.setGeometry(placed);
            QTRY_COMPARE(w.geometry(), placed);
            QTreeView* list = w.listView();
            QHeaderView* header = list->header();
            // The person drags the right edge of "抖音号" 60 pixels to the right ...
            const int edge = header->sectionViewportPosition(CellAccount) + header->sectionSize(CellAccount) - 1;
            const int y = header->height() / 2;
            draggedWidth = header->sectionSize(CellAccount) + 60;
            QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
            QTest::mouseMove(header->viewport(), QPoint(edge + 30, y));
            QTest::mouseMove(header->viewport(), QPoint(edge + 60, y));
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, y));
            QCOMPARE(header->sectionSize(CellAccount), draggedWidth);
            // ... sets the room column's width, and sorts by user id, largest first.
            header->resizeSection(CellRoom, 150);
            list->sortByColumn(CellUserId, Qt::DescendingOrder);
            w.close();
        }
        const Text saved = readTextFile(rig->file("Config.ini"));
        QCOMPARE(saved.substr(0, ini.size()), ini);
        IniFile file(rig->file("Config.ini"));
        QCOMPARE(file.value("window", "geometry"), Text("120,90,1000,520"));
        QCOMPARE(file.value("softSet", "save"), gbk("/data/录像"));

        // The next start: a new context and window on the same run directory.
        AppContext context;
        context.runDirectory = rig->context.runDirectory;
        MonitorController controller(context, WindowRig::fastOptions());
        {
            MainWindow w(context, controller);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.geometry(), placed);
            QTreeView* list = w.listView();
            QCOMPARE(list->columnWidth(CellAccount), draggedWidth);
            QCOMPARE(list->columnWidth(CellRoom), 150);
            QCOMPARE(w.columns()->userWidths()[CellNickname], 0);  // still follows its texts
            QCOMPARE(list->header()->sortIndicatorSection(), int(CellUserId));
            QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
            w.close();
        }
        QCOMPARE(readTextFile(rig->file("Config.ini")), saved);
    }

    // Values that can not be the window's are read as absent; a place that no screen shows
    // gives the first place.
    void brokenLayoutValues_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("hasGeometry");
        QTest::addColumn<int>("firstWidth");
        QTest::addColumn<int>("sortColumn");
        QTest::newRow("good") << u8("geometry=10,20,700,400\ncolumnWidths=70,0,0,0,0,0,0,0,0,0,0\nsortColumn=8")
                              << true << 70 << 8;
        QTest::newRow("three numbers") << u8("geometry=10,20,700\ncolumnWidths=70,80") << false << 0 << -1;
        QTest::newRow("no size") << u8("geometry=10,20,0,400\nsortColumn=12") << false << 0 << -1;
        QTest::newRow("widths of the columns before the comment count")
            << u8("columnWidths=70,0,0,0,0,0,0,0,0,0,0") << false << 70 << -1;
        QTest::newRow("words") << u8("geometry=a,b,c,d\ncolumnWidths=x,0,0,0,0,0,0,0,0,0,0\nsortColumn=") << false << 0
                               << -1;
        QTest::newRow("negative width") << u8("columnWidths=-5,0,0,0,0,0,0,0,0,0,0") << false << 0 << -1;
    }
    void brokenLayoutValues()
    {
        QFETCH(QString, section);
        QFETCH(bool, hasGeometry);
        QFETCH(int, firstWidth);
        QFETCH(int, sortColumn);
        QVERIFY(writeTextFile(rig->file("Config.ini"), "[window]\n" + section.toStdString() + "\n"));
        const WindowLayout layout = loadWindowLayout(rig->context.runDirectory);
        QCOMPARE(layout.geometry.has_value(), hasGeometry);
        QCOMPARE(layout.columnWidths[0], firstWidth);
        QCOMPARE(layout.sortColumn, sortColumn);
    }
    void placeOffScreen()
    {
        rig->window.reset();
        QVERIFY(writeTextFile(rig->file("Config.ini"), "[window]\r\ngeometry=-9000,-9000,800,500\r\n"));
        rig->window = std::make_unique<MainWindow>(rig->context, *rig->controller);
        rig->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig->window.get()));
        QCOMPARE(rig->window->frameGeometry(), QRect(QPoint(50, 50), QSize(1186, 592)));
    }

    // Closing hides the window and writes every row to userList.txt, including rows the
    // start-up load read and rows added since.
    void closeSavesList()
    {
        QVERIFY(writeTextFile(rig->file("userList.txt"), gbk("甲--a1--11\r\n")));
        MainWindow& w = *rig->window;
        w.show();
        w.start();
        QTRY_COMPARE(w.model()->rowCount(), 1);
        rig->addRow("乙", "b2", "22");
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(readTextFile(rig->file("userList.txt")), gbk("甲--a1--11\r\n乙--b2--22\r\n"));
    }
};

} // namespace qingtong::guitest

using qingtong::guitest::MainWindowTest;
QINGTONG_GUI_TEST(MainWindowTest)

#include "MainWindowTest.moc"
