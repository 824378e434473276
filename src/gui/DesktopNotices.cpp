/*
 * Shows the app's tray icon, with its menu and tooltip, and its desktop notifications. Events
 * arrive through post() on any thread and reach the GUI thread through the relay. There present()
 * checks the settings switch and passes title and summary to the presenter, if one is set, or to
 * showOnDesktop(), which uses the tray's balloon when it can and the desktop's D-Bus notification
 * service otherwise. Without a system tray the constructor makes no icon or menu, m_tray stays
 * null and setStatus() does nothing.
 */
#include "gui/DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/NotifySettings.h"
#include "gui/AppIcon.h"
#include "gui/GuiRelay.h"

namespace qingtong {

namespace {

const char* const kTitle = "青桐抖音直播间实时监控下载";

} // namespace

DesktopNotices::DesktopNotices(NotifySettings& settings, QWidget* window)
    : QObject(window), m_settings(settings), m_window(window), m_relay(GuiRelay::create(this))
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(appIcon(), this);
    m_tray->setToolTip(QString::fromUtf8(kTitle));
    // A QMenu needs a widget as parent, so the window owns it rather than this object.
    m_trayMenu = new QMenu(window);
    m_trayMenu->addAction(QStringLiteral("显示主窗口"), this, [this] {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    });
    m_trayMenu->addSeparator();
    // Quitting closes the main window; what follows is left to the window.
    m_trayMenu->addAction(QStringLiteral("退出"), m_window, &QWidget::close);
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click or double-click restores the window; the context click is left to the menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
        }
    });
    m_tray->show();
}

DesktopNotices::~DesktopNotices()
{
    m_relay->detach();
}

void DesktopNotices::setPresenter(Presenter presenter)
{
    m_presenter = std::move(presenter);
}

void DesktopNotices::post(const NotifyEvent& event)
{
    // The event is copied into the call, so the caller's object may go once post() returns;
    // present() runs later on the GUI thread.
    m_relay->post([this, event] { present(event); });
}

void DesktopNotices::setStatus(const QString& text)
{
    // The tooltip is the title with the status on a second line.
    if (m_tray)
        m_tray->setToolTip(QString::fromUtf8(kTitle) + QLatin1Char('\n') + text);
}

void DesktopNotices::present(const NotifyEvent& event)
{
    // The switch is read as each event comes, so the settings window's change holds at once.
    if (!m_settings.desktopNotifications())
        return;
    const QString title = QString::fromStdString(eventTitle(event));
    const QString text = QString::fromStdString(eventSummary(event));
    // A presenter set through setPresenter() replaces the desktop path entirely.
    if (m_presenter)
        m_presenter(title, text);
    else
        showOnDesktop(title, text);
}

void DesktopNotices::showOnDesktop(const QString& title, const QString& text)
{
    // The balloon needs a visible tray that supports messages; it stays for 10 s.
    if (m_tray && m_tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
        m_tray->showMessage(title, text, appIcon(), 10000);
        return;
    }
    // Without a tray the desktop's notification service is asked directly; nothing waits for
    // its answer, and without such a service the notification is simply not shown.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The Notify arguments: the application name, 0 so that no earlier notification is replaced,
    // an icon name, summary, body, no actions, no hints and a timeout of 10000 ms.
    call << QStringLiteral("qingtong") << uint(0) << QStringLiteral("qingtong") << title << text << QStringList()
         << QVariantMap() << int(10000);
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
}

} // namespace qingtong
