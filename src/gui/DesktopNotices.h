#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "notify/NotifyEvent.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qingtong {

class GuiRelay;
class NotifySettings;

// The desktop's part of the notifications: a tray icon whose tooltip shows the status and
// whose menu brings the window back, and a desktop notification for each event (a streamer
// live, a recording finished or failed, the disk low) while the settings switch them on.
//
// Lives on the GUI thread; post() may be called from any thread (the notifier calls it from
// the monitor's and the recordings' threads).
class DesktopNotices : public QObject {
    Q_OBJECT
public:
    // How a notification reaches the desktop; tests replace it.
    using Presenter = std::function<void(const QString& title, const QString& text)>;

    DesktopNotices(NotifySettings& settings, QWidget* window);
    ~DesktopNotices() override;

    // Any thread.
    void post(const NotifyEvent& event);
    void setPresenter(Presenter presenter);
    // The tray icon; null where the desktop has no tray.
    QSystemTrayIcon* tray() const { return m_tray; }

public slots:
    void setStatus(const QString& text);

private:
    void present(const NotifyEvent& event);
    void showOnDesktop(const QString& title, const QString& text);

    NotifySettings& m_settings;
    QWidget* m_window;
    std::shared_ptr<GuiRelay> m_relay;
    Presenter m_presenter;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
};

} // namespace qingtong
