// The list of the main window as a view over the table: sorting and the search box change
// only what is shown, commands act on the row the person picked, widths follow the texts,
// the status bar counts, and bursts of changes reach the list in batches.
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include "GuiFixture.h"
#include "GuiTests.h"
#include "gui/DownloadRate.h"
#include "gui/ListColumns.h"
#include "gui/MessageBox.h"
#include "platform/files.h"

namespace qingtong::guitest {

using namespace std::chrono_literals;

namespace {

// A click on the middle of a column's header, as a person sorts.
void clickHeader(QTreeView* list, int column)
{
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The events of a real double-click: press, release, double-click, release.
void doubleClick(QWidget* widget, const QPoint& at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QMouseEvent press(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &press);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

QStringList listedColumn(const WindowRig& rig, int column)
{
    QStringList texts;
    for (int r = 0; r < rig.window->listView()->model()->rowCount(); ++r)
        texts << rig.listed(r, column);
    return texts;
}

QStringList tableColumn(const WindowRig& rig, int column)
{
    QStringList texts;
    for (int r = 0; r < rig.window->model()->rowCount(); ++r)
        texts << rig.shown(r, column);
    return texts;
}

} // namespace

class ListViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowRig> rig;

    void loadList(const char* utf8Lines)
    {
        QVERIFY(writeTextFile(rig->file("userList.txt"), gbk(utf8Lines)));
        rig->window->show();
        rig->window->start();
        QTRY_COMPARE(rig->window->statusText(), u8("当前状态 -> 就绪。"));
        QTRY_COMPARE(rig->window->model()->rowCount(), rig->context.list.rowCount());
    }

private slots:
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup() { rig.reset(); }

    // Header clicks sort, the search box filters; the table, its serial numbers and
    // userList.txt keep their own order through both, and through a delete made in a
    // sorted, filtered list.
    void sortAndFilterAreViews()
    {
        const char* const file = "甲--alpha--30\r\n乙--Beta--4\r\n丙--gamma--200\r\n丁--delta--1000\r\n";
        loadList(file);
        MainWindow& w = *rig->window;
        QTreeView* list = w.listView();
        const QStringList tableOrder{u8("甲"), u8("乙"), u8("丙"), u8("丁")};

        clickHeader(list, CellUserId);
        QCOMPARE(listedColumn(*rig, CellUserId), (QStringList{"4", "30", "200", "1000"}));
        clickHeader(list, CellUserId);
        QCOMPARE(listedColumn(*rig, CellUserId), (QStringList{"1000", "200", "30", "4"}));
        QCOMPARE(tableColumn(*rig, CellNickname), tableOrder);
        QCOMPARE(tableColumn(*rig, CellSerial), (QStringList{"1", "2", "3", "4"}));

        struct Case {
            const char* typed;
            QStringList shownIds;  // in the list's (descending id) order
        };
        const Case cases[] = {
            {"ta", {"1000", "4"}},          // account: Beta, delta
            {"  BETA ", {"4"}},             // blanks around and letter case do not count
            {"20", {"200"}},                // user id
            {"丙", {"200"}},                // nickname
            {"nobody", {}},
            {"", {"1000", "200", "30", "4"}},
        };
        for (const Case& c : cases) {
            w.filterEdit()->setText(u8(c.typed));
            QCOMPARE(listedColumn(*rig, CellUserId), c.shownIds);
        }
        QCOMPARE(tableColumn(*rig, CellNickname), tableOrder);
        QCOMPARE(readTextFile(rig->file("userList.txt")), gbk(file));

        // Deleting the first row of the sorted, filtered list deletes that user, and only it.
        w.filterEdit()->setText(u8("ta"));
        rig->select(0);
        MessageBox::setNextAnswer(MessageBox::Yes);
        w.deleteObjectAction()->trigger();
        QTRY_COMPARE(w.model()->rowCount(), 3);
        QCOMPARE(listedColumn(*rig, CellUserId), (QStringList{"4"}));
        QCOMPARE(tableColumn(*rig, CellNickname), (QStringList{u8("甲"), u8("乙"), u8("丙")}));
        QTRY_COMPARE(tableColumn(*rig, CellSerial), (QStringList{"1", "2", "3"}));

        w.close();
        QCOMPARE(readTextFile(rig->file("userList.txt")), gbk("甲--alpha--30\r\n乙--Beta--4\r\n丙--gamma--200\r\n"));
    }

    // Numbers sort by value (sizes by bytes), texts by dictionary with digits by value;
    // empty cells come last in either direction.
    void sortOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("user id") << int(CellUserId) << QStringList{"30", "", "4", "1000"}
                                 << QStringList{"4", "30", "1000", ""};
        // Sizes are given in bytes ("0 kb": not measured yet); the list shows them in short.
        QTest::newRow("file size") << int(CellFileSize)
                                   << QStringList{"2394444268", "512", "", "0 kb", "24012391", "1332", "1000"}
                                   << QStringList{"0 kb", "512 B", "1000 B", "1.30 KB", "22.9 MB", "2.23 GB", ""};
        QTest::newRow("nickname, digits by value") << int(CellNickname) << QStringList{"b10", "", "b9", "A1"}
                                                   << QStringList{"A1", "b9", "b10", ""};
        QTest::newRow("nickname, pinyin") << int(CellNickname) << QStringList{u8("张三"), u8("阿蓝"), u8("李四")}
                                          << QStringList{u8("阿蓝"), u8("李四"), u8("张三")};
    }
    void sortOrder()
    {
        QFETCH(int, column);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, ascending);
        for (const QString& cell : cells) {
            const RowId id = rig->context.list.appendRow();
            bool bytes = false;
            const qulonglong size = cell.toULongLong(&bytes);
            if (column == CellFileSize && bytes) {
                rig->context.list.updateById(id, [size](MonitorRecord& row) {
                    row.size = SizeState::Measured;
                    row.bytes = size;
                });
            } else {
                QVERIFY(test::setCell(rig->context.list, id, column, utf8ToAnsi(cell.toStdString())));
            }
        }
        QTRY_COMPARE(rig->window->model()->rowCount(), int(cells.size()));
        rig->window->listView()->sortByColumn(column, Qt::AscendingOrder);
        QCOMPARE(listedColumn(*rig, column), ascending);

        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        if (descending.first().isEmpty())
            descending.move(0, descending.size() - 1);
        rig->window->listView()->sortByColumn(column, Qt::DescendingOrder);
        QCOMPARE(listedColumn(*rig, column), descending);
    }

    // Copy, locate and the double-click act on the row shown where the person clicked,
    // whatever the sorting and the filter.
    void commandsActOnListedRow()
    {
        QStringList opened;
        rig->window->setFileOpener([&opened](const QString& path) {
            opened << path;
            return true;
        });
        const char* nicknames[] = {"甲", "乙", "丙", "丁"};
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i);
            const RowId id = rig->addRow(nicknames[i], ("acc" + n).c_str(), ("10" + n).c_str());
            test::setCell(rig->context.list, id, CellStream, "https://127.0.0.1:1/live/" + n + ".flv");
            if (i != 2) {
                const Text path = rig->file(("rec" + n + ".flv").c_str());
                QVERIFY(writeTextFile(path, "FLV"));
                test::setCell(rig->context.list, id, CellFilePath, path);
            }
        }
        MainWindow& w = *rig->window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.model()->rowCount(), 4);
        w.listView()->sortByColumn(CellUserId, Qt::DescendingOrder);
        w.filterEdit()->setText(QStringLiteral("acc"));
        QCOMPARE(listedColumn(*rig, CellUserId), (QStringList{"103", "102", "101", "100"}));

        rig->select(1);  // user 102
        w.copyStreamAction()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), u8("https://127.0.0.1:1/live/2.flv"));
        rig->select(2);  // user 101
        w.locateFileAction()->trigger();
        QCOMPARE(opened, QStringList{QString::fromStdString(rig->nativeFile("rec1.flv"))});

        // A double-click opens the file of the row under the mouse; a row without a file
        // opens nothing.
        opened.clear();
        QTreeView* list = w.listView();
        for (int row : {0, 1})
            doubleClick(list->viewport(), list->visualRect(list->model()->index(row, CellNickname)).center());
        QCOMPARE(opened, QStringList{QString::fromStdString(rig->nativeFile("rec3.flv"))});
    }

    // The status bar counts users, live and recording rows, also as they change and with
    // a filter on.
    void counts()
    {
        MonitorList& table = rig->context.list;
        const RowId recording = rig->addRow("甲", "a", "1");
        const RowId live = rig->addRow("乙", "b", "2");
        const RowId ended = rig->addRow("丙", "c", "3");
        rig->addRow("丁", "d", "4");
        table.updateById(recording, [](MonitorRecord& row) {
            row.live = LiveState::Live;
            row.recording = RecordState::Downloading;
        });
        test::setCell(table, live, CellLiveState, monitortext::kLiveNow);
        table.updateById(ended, [](MonitorRecord& row) {
            row.live = LiveState::NotLive;
            row.recording = RecordState::Done;
        });
        MainWindow& w = *rig->window;
        QTRY_COMPARE(w.countsText(), u8("用户 4    直播 2    录制 1    下载 0 B/s "));

        w.filterEdit()->setText(QStringLiteral("a"));
        QCOMPARE(w.countsText(), u8("用户 4（显示 1）    直播 2    录制 1    下载 0 B/s "));
        w.filterEdit()->clear();

        test::setCell(table, recording, CellDownload, monitortext::kDownloadStopped);
        QTRY_COMPARE(w.countsText(), u8("用户 4    直播 2    录制 0    下载 0 B/s "));
        table.deleteRowById(live);
        QTRY_COMPARE(w.countsText(), u8("用户 3    直播 1    录制 0    下载 0 B/s "));
    }

    // The rate is the growth of the recording files between samples, over the last seconds.
    void downloadRate()
    {
        test::TempFolder dir;
        const Text a = dir / "a.flv";
        const Text b = dir / "b.flv";
        auto sized = [](const Text& path, int bytes) { QVERIFY(writeTextFile(path, Text(static_cast<size_t>(bytes), 'x'))); };
        const auto t0 = DownloadRate::Clock::time_point{} + 100s;
        DownloadRate rate;

        sized(a, 5000);
        QCOMPARE(rate.sample({a}, t0), 0.0);              // what was there before counts nothing
        sized(a, 6000);
        QCOMPARE(rate.sample({a}, t0 + 1s), 1000.0);
        sized(b, 3000);                                    // a recording that has just begun
        QCOMPARE(rate.sample({a, b}, t0 + 2s), 2000.0);   // (1000 + 3000) over two seconds
        sized(a, 100);                                     // shrunk: adds nothing
        QCOMPARE(rate.sample({a, b}, t0 + 3s), 4000.0 / 3);
        // Ended recordings drop out; after the window only the last seconds count.
        QCOMPARE(rate.sample({}, t0 + 6s), 0.0);
        QCOMPARE(rate.sample({dir / "missing.flv"}, t0 + 7s), 0.0);
    }

    // Widths fit the texts, up to a bound; a width the person set stays; the last column
    // takes what is left.
    void columnsFitContents()
    {
        const char* const longId = "34567890123456789";
        const char* const longAccount = "a_very_long_account_name_2024";
        const char* const room = "7312345678901234567";
        const RowId id = rig->addRow("青桐小站", longAccount, longId);
        MainWindow& w = *rig->window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTreeView* list = w.listView();
        const QFontMetrics metrics(list->font());
        auto fits = [&](int column, const char* text) {
            return list->columnWidth(column) >= metrics.horizontalAdvance(QString::fromUtf8(text)) + 8;
        };
        QTRY_VERIFY(fits(CellUserId, longId));
        QVERIFY(fits(CellAccount, longAccount));

        // A room arrives later; a far too long nickname is cut at the bound.
        test::setCell(rig->context.list, id, CellRoom, room);
        rig->addRow(std::string(60, 'W').c_str(), "x", "1");
        QTRY_VERIFY(fits(CellRoom, room));
        QTRY_COMPARE(list->columnWidth(CellNickname), ListColumns::kMaxFitted);

        // The person narrows the user id column: longer ids no longer widen it.
        list->header()->resizeSection(CellUserId, 60);
        rig->addRow("乙", "b", "123456789012345678901234");
        test::setCell(rig->context.list, id, CellRoom, "731234567890123456789012345");
        QTRY_VERIFY(fits(CellRoom, "731234567890123456789012345"));
        QCOMPARE(list->columnWidth(CellUserId), 60);
        QCOMPARE(w.columns()->userWidths()[CellUserId], 60);
        QCOMPARE(w.columns()->userWidths()[CellRoom], 0);

        QHeaderView* header = list->header();
        const int right = header->sectionViewportPosition(CellFilePath) + header->sectionSize(CellFilePath);
        QVERIFY(right >= list->viewport()->width());
    }

    // A burst of changes reaches the views as few signals: appended rows as one insertion,
    // changed cells as one dataChanged per run of adjacent rows. A small time slice spreads
    // the burst over several rounds of the event loop and still ends with the table.
    void burstsAreBatched()
    {
        MonitorListModel* model = rig->window->model();
        MonitorList& table = rig->context.list;
        model->setSliceBudget(std::chrono::microseconds::max());
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

        // Made on this (the GUI) thread, so all of it is queued before the model runs.
        for (int i = 0; i < 500; ++i)
            rig->addRow("n", "a", std::to_string(i).c_str());
        QTRY_COMPARE(model->rowCount(), 500);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 499);
        QCOMPARE(changed.count(), 0);  // the new rows came with their texts

        const std::vector<RowId> ids = table.ids();
        for (RowId id : ids)
            test::setCell(table, id, CellRoom, "7300");
        test::setCell(table, ids[10], CellDownloadId, "7");  // never shown: no signal
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), model->index(0, CellRoom));
        QCOMPARE(changed.first().at(1).toModelIndex(), model->index(499, CellRoom));

        changed.clear();
        test::setCell(table, ids[20], CellRoom, "1");
        test::setCell(table, ids[21], CellThread, "2");
        test::setCell(table, ids[40], CellRoom, "3");
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(20, CellRoom));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model->index(21, CellThread));
        QCOMPARE(changed.at(1).at(0).toModelIndex(), model->index(40, CellRoom));

        model->setSliceBudget(std::chrono::microseconds(0));
        QSignalSpy slices(model, &MonitorListModel::changesApplied);
        for (RowId id : ids) {
            table.updateById(id, [](MonitorRecord& row) {
                row.size = SizeState::Measured;
                row.bytes = 1024;
            });
        }
        table.deleteRowById(ids[5]);
        for (int i = 0; i < 100; ++i)
            rig->addRow("m", "b", std::to_string(1000 + i).c_str());
        QTRY_COMPARE(model->rowCount(), 599);
        QTRY_COMPARE(model->shownText(598, CellUserId), QStringLiteral("1099"));
        QVERIFY(slices.count() > 5);
        QCOMPARE(model->shownText(4, CellFileSize), QStringLiteral("1.00 KB"));
        QCOMPARE(model->idAt(5), ids[6]);
        QCOMPARE(model->counts().users, 599);
    }
};

} // namespace qingtong::guitest

using qingtong::guitest::ListViewTest;
QINGTONG_GUI_TEST(ListViewTest)

#include "ListViewTest.moc"
