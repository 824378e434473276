#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/AppContext.h"
#include "app/Persistence.h"
#include "danmaku/RecordingComments.h"
#include "gui/AppIcon.h"
#include "gui/DesktopNotices.h"
#include "gui/GuiText.h"
#include "gui/MainWindow.h"
#include "monitor/AfterRecording.h"
#include "monitor/MonitorController.h"
#include "notify/Notifier.h"
#include "platform/IniFile.h"
#include "platform/log.h"
#include "platform/net/HttpSession.h"
#include "platform/runDirectory.h"
#include "platform/stopEvents.h"
#include "service/ServiceConfig.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qingtong"));
    QApplication::setDesktopFileName(QStringLiteral("qingtong"));
    QApplication::setWindowIcon(qingtong::appIcon());

    // The window speaks Chinese whatever the desktop's locale, so Qt's own dialogs (the folder
    // browser, message box buttons) do too when the translation is installed.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"),
                                       QStringLiteral("Folder of Config.ini, userList.txt and the recordings."),
                                       QStringLiteral("DIR"));
    parser.addOption(dirOption);
    parser.process(app);

    const qingtong::Text runDirectory = qingtong::resolveRunDirectory(parser.value(dirOption).toStdString());
    if (runDirectory.empty()) {
        std::fprintf(stderr, "qingtong: no usable run directory (try --dir DIR)\n");
        return 1;
    }

    qingtong::log::openFile(runDirectory);

    const qingtong::ServiceConfig config = qingtong::loadServiceConfig(qingtong::IniFile(qingtong::configPath(runDirectory)));
    qingtong::setServiceConfig(config);
    qingtong::net::setStrictTls(config.strictTls);

    qingtong::AppContext context;
    context.runDirectory = runDirectory;
    // Monitoring tells the notifier of lives, ended recordings and a low disk: webhooks, and
    // the desktop notifications of the tray.
    auto notifier = std::make_shared<qingtong::Notifier>(context.notify);
    qingtong::MonitorOptions options;
    options.scheduled = true;
    options.events = notifier;
    // Live comments beside each recording, when [danmaku] (or the user's own setting) asks.
    options.observers.push_back(qingtong::danmaku::recordingCommentsFactory(context));
    // Conversion and the command after each recording, on a thread of their own.
    qingtong::AfterRecording afterWork(context, notifier);
    afterWork.resumeInterrupted();
    options.observers.push_back(afterWork.observerFactory());
    qingtong::MonitorController controller(context, options);
    qingtong::MainWindow window(context, controller);
    qingtong::DesktopNotices notices(context.notify, &window);
    notifier->addListener([&notices](const qingtong::NotifyEvent& event) { notices.post(event); });
    QObject::connect(&window, &qingtong::MainWindow::statusChanged, &notices, &qingtong::DesktopNotices::setStatus);
    // A stop from outside (a logout, a kill, Ctrl+C in the terminal) closes the window the
    // ordinary way, so the list is saved and every recording file is closed cleanly.
    const qingtong::StopListener stopListener([&window](int) {
        QMetaObject::invokeMethod(&window, [&window] { window.close(); }, Qt::QueuedConnection);
    });
    window.show();
    window.start();

    const int result = QApplication::exec();
    // Closing the window has ended monitoring and saved the list already.
    window.shutdown();
    // What the last recordings left to do is handed over: a conversion is done again at the
    // next start, the files stay.
    afterWork.finish(std::chrono::milliseconds(0));
    qingtong::stopEventsHandled();
    // The last notifications (the recordings just ended) get a moment to go out.
    notifier->shutdown(std::chrono::seconds(3));
    if (window.backgroundWorkPending()) {
        // An add batch or a picture fetch still waits on the network. The list is saved and
        // every recording is closed, so the process ends now instead of waiting for it.
        qingtong::log::close();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    qingtong::log::close();
    return result;
}
