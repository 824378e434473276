// The window's part of the notifications: a desktop notification for each event while the
// settings switch them on, the switch in the settings window, and the "notify only" mark from
// the row's menu.
#include <thread>

#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "GuiFixture.h"
#include "GuiTests.h"
#include "app/NotifySettings.h"
#include "danmaku/RecordingComments.h"
#include "gui/DesktopNotices.h"
#include "support/RowCells.h"
#include "platform/IniFile.h"
#include "platform/files.h"

namespace qingtong::guitest {

class NoticesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowRig> rig;

private slots:
    void init() { rig = std::make_unique<WindowRig>(); }
    void cleanup() { rig.reset(); }

    // Each event, reported on a worker thread, becomes one notification with its title and
    // line on the GUI thread; switched off, none is shown.
    void eachEventWhileSwitchedOn()
    {
        DesktopNotices notices(rig->context.notify, rig->window.get());
        std::vector<std::pair<QString, QString>> shown;
        notices.setPresenter([&shown](const QString& title, const QString& text) { shown.emplace_back(title, text); });

        const EventUser user{gbk("青桐主播"), "qingtong.tv", "58712345678"};
        RecordingEvent finished;
        finished.user = user;
        finished.filePath = gbk("/rec/青桐主播_202405012015.flv");
        finished.bytes = 3 * 1024 * 1024;
        finished.seconds = 65;
        finished.end = RecordState::Done;
        finished.completed = true;
        RecordingEvent failed = finished;
        failed.end = RecordState::Failed;
        failed.completed = false;
        failed.reason = "HTTP status 404";
        std::thread worker([&] {
            notices.post(notifyEvent(LiveEvent{user, "7312345678901234567", false, 1}));
            notices.post(notifyEvent(finished));
            notices.post(notifyEvent(failed));
            notices.post(notifyEvent(DiskEvent{gbk("/rec"), 99 * 1024 * 1024ull, 1024 * 1024 * 1024ull, 1}));
        });
        worker.join();
        QTRY_COMPARE(shown.size(), std::size_t(4));
        QCOMPARE(shown[0].first, u8("开播提醒"));
        QCOMPARE(shown[0].second, u8("青桐主播 正在直播"));
        QCOMPARE(shown[1].first, u8("下载结束"));
        QCOMPARE(shown[1].second, u8("青桐主播 下载完成：/rec/青桐主播_202405012015.flv，3.0 MB，1分5秒"));
        QCOMPARE(shown[2].first, u8("下载失败"));
        QVERIFY(shown[2].second.endsWith(u8("（HTTP status 404）")));
        QCOMPARE(shown[3].first, u8("磁盘空间不足"));

        rig->context.notify.setDesktopNotifications(false);
        notices.post(notifyEvent(LiveEvent{user, "7312345678901234567", false, 2}));
        QTest::qWait(100);
        QCOMPARE(shown.size(), std::size_t(4));
    }

    // The switch in the settings window: stored by "保存并关闭", left alone by the close box.
    void switchInSettingsWindow()
    {
        QVERIFY(rig->context.notify.desktopNotifications());
        auto openSettings = [this](bool save) {
            QTimer::singleShot(0, [save] {
                QWidget* modal = QApplication::activeModalWidget();
                QVERIFY(modal);
                auto* box = modal->findChild<QCheckBox*>(QStringLiteral("desktopNotifyBox"));
                QVERIFY(box);
                box->setChecked(!box->isChecked());
                if (save)
                    modal->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
                else
                    modal->close();
            });
            rig->window->settingsAction()->trigger();
        };
        openSettings(false);
        QVERIFY(rig->context.notify.desktopNotifications());
        QVERIFY(!pathExists(rig->file("Config.ini")) || readTextFile(rig->file("Config.ini")).find("desktop") == Text::npos);

        openSettings(true);
        QVERIFY(!rig->context.notify.desktopNotifications());
        QCOMPARE(IniFile(rig->file("Config.ini")).value("notify", "desktop"), gbk("假"));
    }

    // "仅通知" in the row's menu marks the selected row's user: kept in notifyOnly.txt, shown
    // after the nickname, and taken away the same way.
    void notifyOnlyFromTheMenu()
    {
        rig->addRow("青桐主播", "qingtong.tv", "58712345678");
        rig->addRow("安静的人", "98765", "3456789012345678901");
        QTRY_COMPARE(rig->window->model()->rowCount(), 2);
        rig->select(0);
        QMenu* menu = rig->window->popupMenu();
        emit menu->aboutToShow();
        QAction* mark = rig->window->notifyOnlyAction();
        QVERIFY(mark->isEnabled());
        QVERIFY(!mark->isChecked());
        mark->trigger();
        QVERIFY(rig->context.notify.notifyOnly("58712345678"));
        QCOMPARE(readTextFile(rig->file("notifyOnly.txt")), Text("58712345678\r\n"));
        QTRY_COMPARE(rig->shown(0, CellNickname), u8("青桐主播（仅通知）"));
        QCOMPARE(rig->shown(1, CellNickname), u8("安静的人"));

        emit menu->aboutToShow();
        QVERIFY(mark->isChecked());
        mark->trigger();
        QVERIFY(!rig->context.notify.notifyOnly("58712345678"));
        QCOMPARE(readTextFile(rig->file("notifyOnly.txt")), Text());
        QTRY_COMPARE(rig->shown(0, CellNickname), u8("青桐主播"));
    }

    // The row menu's 弹幕: the user's own choice of live comments, shown as the menu opens.
    void danmakuChoiceFromTheMenu()
    {
        rig->addRow("青桐主播", "qingtong.tv", "58712345678");
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        rig->select(0);
        QMenu* menu = rig->window->popupMenu();
        const std::optional<bool> choices[] = {std::nullopt, true, false};
        for (const int choice : {2, 1, 0}) {
            rig->window->danmakuAction(choice)->trigger();
            QCOMPARE(danmaku::userComments(rig->context.runDirectory, "58712345678"), choices[choice]);
            rig->window->danmakuAction(choice == 0 ? 1 : 0)->setChecked(true);
            emit menu->aboutToShow();
            QVERIFY(rig->window->danmakuAction(choice)->isChecked());
        }
    }
};

QINGTONG_GUI_TEST(NoticesTest)

} // namespace qingtong::guitest

#include "NoticesTest.moc"
