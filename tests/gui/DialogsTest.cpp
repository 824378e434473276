// The settings window and the add window, alone and opened from the toolbar.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSpinBox>
#include <QGroupBox>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include "GuiFixture.h"
#include "GuiTests.h"
#include "app/Persistence.h"
#include "gui/AddObjectDialog.h"
#include "gui/MessageBox.h"
#include "gui/RecordSettingsGroup.h"
#include "gui/SettingsDialog.h"
#include "platform/IniFile.h"
#include "platform/files.h"
#include "support/FakeService.h"

namespace qingtong::guitest {

using namespace std::chrono_literals;
using test::FakeService;

namespace {

// Runs `check` on the modal window that the next exec() shows, then closes that window.
void onNextModal(const std::function<void(QWidget*)>& check)
{
    // singleShot(0) only queues the lambda; it runs when an event loop next handles events, which
    // is inside the modal window's own exec() loop, so this must be called before the action that
    // opens the window.
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        check(modal);
        // Closing the modal ends its exec(), so the code that opened it returns to the test.
        modal->close();
    });
}

} // namespace

// The boxes themselves, answered by clicking their buttons.
class MessageBoxTest : public QObject {
    Q_OBJECT

    static void answerWith(QMessageBox::StandardButton button, QString* title, QString* text)
    {
        // The same queued step as onNextModal; title and text are copied out through the pointers
        // before the click, so they are set by the time askYesNo or inform returns.
        QTimer::singleShot(0, [=] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            *title = box->windowTitle();
            *text = box->text();
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            QVERIFY(box->button(button));
            // The click ends the box's loop with this button as its answer.
            box->button(button)->click();
        });
    }

private slots:
    void yesNoActsOnlyOnYes()
    {
        QString title;
        QString text;
        // Answering No must make askYesNo return false; the second round answers Yes and must get
        // true.
        answerWith(QMessageBox::No, &title, &text);
        QVERIFY(!MessageBox::askYesNo(nullptr, u8("确认？")));
        QCOMPARE(title, u8("信息："));
        QCOMPARE(text, u8("确认？"));
        answerWith(QMessageBox::Yes, &title, &text);
        QVERIFY(MessageBox::askYesNo(nullptr, u8("确认？")));
    }

    void okBox()
    {
        QString title;
        QString text;
        answerWith(QMessageBox::Ok, &title, &text);
        MessageBox::inform(nullptr, u8("该对象未在下载状态，无需停止。"));
        QCOMPARE(title, u8("信息："));
        QCOMPARE(text, u8("该对象未在下载状态，无需停止。"));
    }
};

class SettingsWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WindowRig> rig;
    // GBK bytes with CR LF line ends; tests that expect nothing written compare Config.ini to this
    // byte for byte, and init sets memory to the same folder and flag.
    const Text kIni = gbk("[softSet]\r\nsave=/old/录像\r\nfolder=假\r\n[service]\r\nwebcastHost=127.0.0.1:9\r\n");

private slots:
    // QtTest runs init before and cleanup after each test slot, so every test gets a new rig whose
    // file and memory agree.
    void init()
    {
        rig = std::make_unique<WindowRig>();
        QVERIFY(writeTextFile(rig->file("Config.ini"), kIni));
        rig->context.settings.setDownloadFolder(gbk("/old/录像"));
        rig->context.settings.setPerAuthorFolders(false);
    }
    void cleanup() { rig.reset(); }

    void showsMemory()
    {
        // Memory says ticked while the file says 假, so a checked box shows the window reads
        // memory, not Config.ini.
        rig->context.settings.setPerAuthorFolders(true);
        SettingsDialog dialog(rig->context);
        QCOMPARE(dialog.windowTitle(), u8("监控设置"));
        // The window's width; taller than its first 196 pixels for the second group.
        QCOMPARE(dialog.width(), 453);
        QVERIFY(dialog.height() > 196);
        QCOMPARE(dialog.folderEdit()->text(), u8("/old/录像"));
        QVERIFY(dialog.perAuthorBox()->isChecked());
        QCOMPARE(dialog.perAuthorBox()->text(), u8("下载时根据作者昵称生成单独目录"));
        QCOMPARE(dialog.chooseButton()->text(), u8("选择目录"));
        QCOMPARE(dialog.saveButton()->text(), u8("保存并关闭"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("folderLabel"))->text(), u8("下载保存路径"));
    }

    // A further group of settings goes below the first, above the save button; the window
    // grows to hold it.
    void groupsStack()
    {
        SettingsDialog dialog(rig->context);
        auto* group = new QGroupBox(u8("其他"));
        auto* layout = new QVBoxLayout(group);
        for (int i = 0; i < 3; ++i)
            layout->addWidget(new QCheckBox(u8("选项"), group));
        // The group is added before show so the layout sizes the window around both groups.
        dialog.addGroup(group);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QWidget* first = dialog.findChild<QWidget*>(QStringLiteral("downloadGroup"));
        QVERIFY(dialog.height() > 196);
        QCOMPARE(dialog.width(), 453);
        // Geometry is read only after the window is exposed; the new group sits under the download
        // group, the save button under the new group, all inside the window.
        QVERIFY(group->geometry().top() >= first->geometry().bottom());
        QVERIFY(dialog.saveButton()->geometry().top() >= group->geometry().bottom());
        QVERIFY(dialog.rect().contains(dialog.saveButton()->geometry()));
    }

    // How recordings are made: the second group, below the first in the same font, shows
    // memory; "保存并关闭" writes section [record] and memory, the close box neither.
    void recordGroup()
    {
        // Values other than the ones the boxes would show by themselves, so the group can only
        // match them by reading memory.
        RecordSettings record;
        record.repair = false;
        record.splitMinutes = 30;
        record.quality = "HD1";
        rig->context.settings.setRecord(record);
        {
            SettingsDialog dialog(rig->context);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            RecordSettingsGroup* group = dialog.recordGroup();
            QCOMPARE(group->title(), u8("录制方式"));
            QCOMPARE(group->font(), dialog.findChild<QWidget*>(QStringLiteral("downloadGroup"))->font());
            QVERIFY(group->geometry().top() >= dialog.findChild<QWidget*>(QStringLiteral("downloadGroup"))->geometry().bottom());
            QVERIFY(dialog.saveButton()->geometry().top() >= group->geometry().bottom());
            QVERIFY(dialog.rect().contains(group->geometry()));
            QVERIFY(!group->repairBox()->isChecked());
            QCOMPARE(group->splitMinutesBox()->value(), 30);
            // The megabytes limit was not set in record, so its box shows the words 不分段 rather
            // than a number.
            QCOMPARE(group->splitMegabytesBox()->text(), u8("不分段"));
            QCOMPARE(group->qualityBox()->currentData().toString(), QStringLiteral("HD1"));
            QCOMPARE(group->value(), record);
            // Setting QINGTONG_SETTINGS_SCREENSHOT to a path saves a PNG of the open window there;
            // left unset, nothing is written.
            const QByteArray shot = qgetenv("QINGTONG_SETTINGS_SCREENSHOT");
            if (!shot.isEmpty())
                QVERIFY(dialog.grab().save(QString::fromLocal8Bit(shot), "PNG"));

            group->repairBox()->setChecked(true);
            group->splitMinutesBox()->setValue(90);
            // Edits followed by the close box: Config.ini and memory must both still hold the old
            // values.
            dialog.close();
            QCOMPARE(readTextFile(rig->file("Config.ini")), kIni);
            QCOMPARE(rig->context.settings.record(), record);
        }
        // A second window over the same context; this time the save button must put all three
        // edits into memory and into section [record] of Config.ini.
        SettingsDialog dialog(rig->context);
        dialog.show();
        RecordSettingsGroup* group = dialog.recordGroup();
        group->repairBox()->setChecked(true);
        group->splitMegabytesBox()->setValue(2048);
        // The quality item is chosen by its data, not by its shown text.
        group->qualityBox()->setCurrentIndex(group->qualityBox()->findData(QStringLiteral("origin")));
        QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        RecordSettings saved = record;
        saved.repair = true;
        saved.splitMegabytes = 2048;
        saved.quality = "origin";
        QCOMPARE(rig->context.settings.record(), saved);
        // loadRecordSettings reads the run directory's Config.ini back, so memory and file must
        // agree.
        QCOMPARE(loadRecordSettings(rig->context.runDirectory), saved);
        IniFile file(rig->file("Config.ini"));
        // The repair flag is stored as 真, and the [softSet] and [service] keys written by init
        // survive the rewrite.
        QCOMPARE(file.value("record", "repair"), gbk("真"));
        QCOMPARE(file.value("softSet", "save"), gbk("/old/录像"));
        QCOMPARE(file.value("service", "webcastHost"), Text("127.0.0.1:9"));
    }

    // A folder chosen and a box ticked, then the close box: nothing reaches file or memory.
    void closeBoxSavesNothing()
    {
        SettingsDialog dialog(rig->context);
        QString askedWith;
        // Stands in for the folder browser: it records the text it was opened with and returns a
        // fixed folder.
        dialog.setFolderChooser([&askedWith](QWidget*, const QString& current) {
            askedWith = current;
            return u8("/chosen/目录");
        });
        dialog.show();
        QTest::mouseClick(dialog.chooseButton(), Qt::LeftButton);
        QCOMPARE(askedWith, u8("/old/录像"));
        QCOMPARE(dialog.folderEdit()->text(), u8("/chosen/目录"));
        dialog.perAuthorBox()->setChecked(true);
        dialog.close();
        QCOMPARE(readTextFile(rig->file("Config.ini")), kIni);
        QCOMPARE(rig->context.settings.downloadFolder(), gbk("/old/录像"));
        QVERIFY(!rig->context.settings.perAuthorFolders());
    }

    void cancelledBrowserKeepsText()
    {
        SettingsDialog dialog(rig->context);
        // An empty string from the chooser, as a cancelled browser gives, leaves the edit as it
        // was.
        dialog.setFolderChooser([](QWidget*, const QString&) { return QString(); });
        dialog.chooseFolder();
        QCOMPARE(dialog.folderEdit()->text(), u8("/old/录像"));
    }

    // Each row: the text typed in, the box's state, and the word expected under [softSet] folder.
    void saveAndClose_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("perAuthor");
        QTest::addColumn<QString>("stored");
        QTest::newRow("ticked") << u8("/data/录像") << true << u8("真");
        QTest::newRow("unticked, trailing slash kept") << u8("/data/录像/") << false << u8("假");
        QTest::newRow("blanks kept") << u8("  /data/x ") << true << u8("真");
        QTest::newRow("empty") << QString() << false << u8("假");
    }
    void saveAndClose()
    {
        QFETCH(QString, folder);
        QFETCH(bool, perAuthor);
        QFETCH(QString, stored);
        SettingsDialog dialog(rig->context);
        dialog.show();
        dialog.folderEdit()->setText(folder);
        dialog.perAuthorBox()->setChecked(perAuthor);
        QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());

        // Memory and file hold the folder exactly as typed, converted from UTF-8 by utf8ToAnsi,
        // blanks and trailing slash included; the empty row must store an empty save value.
        const Text folderText = utf8ToAnsi(folder.toStdString());
        QCOMPARE(rig->context.settings.downloadFolder(), folderText);
        QCOMPARE(rig->context.settings.perAuthorFolders(), perAuthor);
        const Text ini = readTextFile(rig->file("Config.ini"));
        // The stored value is read back raw: the INI reader would trim the blanks.
        QVERIFY(ini.find("save=" + folderText + "\r\n") != Text::npos);
        IniFile file(rig->file("Config.ini"));
        QCOMPARE(file.value("softSet", "folder"), utf8ToAnsi(stored.toStdString()));
        QCOMPARE(file.value("service", "webcastHost"), Text("127.0.0.1:9"));
    }

    // Config.ini can not be written: the choice holds for this run and the user is told so.
    void unwritableConfig()
    {
        // A run directory that does not exist makes writing Config.ini fail.
        rig->context.runDirectory = "/nonexistent/qingtong-run";
        SettingsDialog dialog(rig->context);
        dialog.show();
        dialog.folderEdit()->setText(u8("/data/new"));
        const int boxes = MessageBox::shownCount();
        // The answer is set beforehand so the error box does not wait for a click; the count and
        // its text show that it was shown.
        MessageBox::setNextAnswer(MessageBox::Ok);
        QVERIFY(!dialog.saveAndClose());
        QCOMPARE(MessageBox::shownCount(), boxes + 1);
        QVERIFY(MessageBox::lastText().contains(u8("Config.ini")));
        // Memory still takes the new folder, and the window closes although saveAndClose returned
        // false.
        QCOMPARE(rig->context.settings.downloadFolder(), Text("/data/new"));
        QVERIFY(!dialog.isVisible());
    }

    // Opened from the toolbar: button 2 shows checked while the window is open.
    void openedFromToolbar()
    {
        // The settings action is checked only while its window is open; closing that window with
        // the close box leaves Config.ini as init wrote it.
        QAction* button = rig->window->settingsAction();
        bool seen = false;
        onNextModal([&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->windowTitle(), u8("监控设置"));
            QVERIFY(button->isChecked());
        });
        button->trigger();
        QVERIFY(seen);
        QVERIFY(!button->isChecked());
        QCOMPARE(readTextFile(rig->file("Config.ini")), kIni);
    }
};

class AddWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeService> service;
    std::unique_ptr<WindowRig> rig;

    // The dialog's parent is the rig's main window and it runs on the rig's workers, so its
    // results reach that window's table.
    std::unique_ptr<AddObjectDialog> makeDialog()
    {
        return std::make_unique<AddObjectDialog>(rig->context, rig->workers(), rig->window.get());
    }

    // Runs one batch over `lines` and returns the window's final texts (label, status bar).
    QStringList runBatch(AddObjectDialog& dialog, const QString& lines)
    {
        // The spy exists before the click so a batchFinished sent quickly is not missed; after 15
        // s without it an empty list is returned, which then fails the comparisons.
        QSignalSpy finished(&dialog, &AddObjectDialog::batchFinished);
        dialog.editor()->setPlainText(lines);
        QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
        if (!finished.wait(15000))
            return {};
        // Lets queued updates reach the label and status bar before they are read.
        QCoreApplication::processEvents();
        return {dialog.stateLabel()->text(), dialog.statusBar()->currentMessage()};
    }

private slots:
    void init()
    {
        // Each test gets its own fake service with two users; secB has an empty fourth field, and
        // short link AbCd123 leads to secA.
        service = std::make_unique<FakeService>();
        QVERIFY(service->running());
        service->install();
        service->addUser({"secA", "1001", "青桐小站", "qingtong", "501", false, ""});
        service->addUser({"secB", "1002", "夜猫子电台😀", "", "502", false, ""});
        service->addUserShortLink("AbCd123", "secA");
        rig = std::make_unique<WindowRig>();
    }
    void cleanup()
    {
        rig.reset();
        service.reset();
        // Puts back a default ServiceConfig so the next test starts without this one's service
        // settings.
        setServiceConfig(ServiceConfig{});
    }

    void shape()
    {
        auto dialog = makeDialog();
        QCOMPARE(dialog->windowTitle(), u8("添加监控对象"));
        QCOMPARE(dialog->size(), QSize(800, 419));
        QCOMPARE(dialog->addButton()->text(), u8("添加至监控列表"));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("infoIcon")));
        const QString text = AddObjectDialog::instructionText();
        QVERIFY(text.endsWith(u8("\r\n")));
        const QStringList lines = text.split(u8("\r\n"));
        QCOMPARE(lines.size(), 15);  // 14 lines and the empty piece after the last CR LF
        QCOMPARE(lines[0], u8("请在此框内输入监控对象信息，一行一条，输入完毕后点击“添加至监控列表”等待添加完毕。"));
        QCOMPARE(lines[8], u8("示例："));
        QVERIFY(lines[9].startsWith(u8("https://v.douyin.com/")));
        QVERIFY(lines[10].startsWith(u8("https://www.douyin.com/user/")));
        QVERIFY(lines[11].contains(QRegularExpression(u8("\\^\\^[A-Za-z0-9]{11}\\^\\^"))));
        QVERIFY(lines[12].contains(QRegularExpression(u8("##[A-Za-z0-9]{11}##"))));
        // The editor starts out holding the instruction text, its CR LF line ends kept as plain
        // line breaks.
        QCOMPARE(dialog->editor()->toPlainText(), QString(text).replace(u8("\r\n"), u8("\n")));
    }

    // A short link, an empty line, a blank line, a line that is nothing, and the same user
    // again by its web link: one row, two successes, one failure.
    void batchAddsAndCounts()
    {
        auto dialog = makeDialog();
        // Five lines: the empty and blank ones count neither way, the junk line fails, and both
        // links name user 1001, so two successes make one row.
        const QString lines = QString::fromStdString(service->shortLinkUrl("AbCd123")) + u8("\n\n   \n")
            + u8("这一行什么都不是\n") + QString::fromStdString(service->webLinkUrl("secA")) + u8("\n");
        const QStringList texts = runBatch(*dialog, lines);
        const QString expected = u8("添加完毕 -> 成功：2   失败：1");
        // The label and the status bar must show the same summary.
        QCOMPARE(texts, (QStringList{expected, expected}));
        QVERIFY(dialog->addButton()->isEnabled());
        // QTRY_COMPARE retries until the row reaches the model.
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        QCOMPARE(rig->shown(0, CellSerial), u8("1"));
        QCOMPARE(rig->shown(0, CellNickname), u8("青桐小站"));
        QCOMPARE(rig->shown(0, CellAccount), u8("qingtong"));
        QCOMPARE(rig->shown(0, CellUserId), u8("1001"));
        // The input stays in the box.
        QVERIFY(dialog->editor()->toPlainText().contains(u8("这一行什么都不是")));
    }

    void emptyBox()
    {
        auto dialog = makeDialog();
        // With no input the batch still finishes and reports zero of each.
        QCOMPARE(runBatch(*dialog, QString()).value(0), u8("添加完毕 -> 成功：0   失败：0"));
        QCOMPARE(rig->context.list.rowCount(), 0);
    }

    // A new user goes after the rows already listed; one already listed is rewritten in place.
    void appendsAndUpdates()
    {
        // uid 1001 sits at row 2; secA's result must rewrite that row, and secB, not yet listed,
        // becomes row 4 with serial 5.
        for (const char* uid : {"7", "8", "1001", "9"})
            rig->addRow("old", "old", uid);
        auto dialog = makeDialog();
        const QString lines = QString::fromStdString(service->webLinkUrl("secA")) + u8("\n")
            + QString::fromStdString(service->webLinkUrl("secB"));
        QCOMPARE(runBatch(*dialog, lines).value(0), u8("添加完毕 -> 成功：2   失败：0"));
        QTRY_COMPARE(rig->window->model()->rowCount(), 5);
        QCOMPARE(rig->shown(2, CellNickname), u8("青桐小站"));
        QCOMPARE(rig->shown(4, CellSerial), u8("5"));
        QCOMPARE(rig->shown(4, CellAccount), u8("502"));  // no display id: the short id
        QVERIFY(rig->shown(4, CellNickname).startsWith(u8("夜猫子电台")));
    }

    // A list that can not be saved is said in the window's status and in a message; the users
    // stay in the table and a later save writes them.
    void unsavedListIsReported()
    {
        auto dialog = makeDialog();
        const QString run = QString::fromStdString(rig->dir.path());
        // Moving the run directory away makes the save after the batch fail; it is moved back
        // before the checks.
        QVERIFY(QDir().rename(run, run + u8("-away")));
        MessageBox::setNextAnswer(MessageBox::Ok);
        const int boxes = MessageBox::shownCount();
        const QStringList texts = runBatch(*dialog, QString::fromStdString(service->webLinkUrl("secA")));
        QVERIFY(QDir().rename(run + u8("-away"), run));
        QCOMPARE(texts.value(0), u8("添加完毕 -> 成功：1   失败：0"));
        QVERIFY2(texts.value(1).startsWith(u8("保存失败 -> ")), qPrintable(texts.value(1)));
        QCOMPARE(MessageBox::shownCount(), boxes + 1);
        QVERIFY2(MessageBox::lastText().contains(u8("未能保存")), qPrintable(MessageBox::lastText()));
        // The row stays in memory, and saveMonitorList then writes it as nickname--account--id in
        // GBK with CR LF.
        QCOMPARE(rig->context.list.rowCount(), 1);
        QVERIFY(saveMonitorList(rig->context));
        QCOMPARE(readTextFile(rig->file("userList.txt")), gbk("青桐小站--qingtong--1001\r\n"));
    }

    // The window closes while its batch still waits on the service: the batch goes on to
    // its end and writes its row; nothing touches the closed window.
    void closedWhileRunning()
    {
        // Each user-info request now waits 400 ms, so the batch is still running when the window
        // is closed and destroyed.
        service->setSlowDelay(400ms);
        service->setFailure(FakeService::Endpoint::UserInfo, FakeService::Failure::Slow);
        auto dialog = makeDialog();
        dialog->editor()->setPlainText(QString::fromStdString(service->webLinkUrl("secA")));
        dialog->show();
        QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
        // The add button stays disabled while a batch runs.
        QVERIFY(!dialog->addButton()->isEnabled());
        dialog->close();
        dialog.reset();
        // The main window still tracks the work the closed window left behind and can wait for it
        // to end.
        QVERIFY(rig->window->backgroundWorkPending());
        rig->window->waitForBackgroundWork();
        QTRY_COMPARE(rig->window->model()->rowCount(), 1);
        QCOMPARE(rig->shown(0, CellUserId), u8("1001"));
    }

    void openedFromToolbar()
    {
        // As with the settings button, the add action is checked only while its window is open.
        QAction* button = rig->window->addObjectAction();
        bool seen = false;
        onNextModal([&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->windowTitle(), u8("添加监控对象"));
            QVERIFY(button->isChecked());
        });
        button->trigger();
        QVERIFY(seen);
        QVERIFY(!button->isChecked());
    }
};

} // namespace qingtong::guitest

using qingtong::guitest::AddWindowTest;
using qingtong::guitest::MessageBoxTest;
using qingtong::guitest::SettingsWindowTest;
// These classes carry Q_OBJECT inside a .cpp, so the moc output included at the end supplies their
// meta-object code, which QtTest needs to find the private slots.
QINGTONG_GUI_TEST(MessageBoxTest)
QINGTONG_GUI_TEST(SettingsWindowTest)
QINGTONG_GUI_TEST(AddWindowTest)

#include "DialogsTest.moc"
