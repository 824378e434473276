/*
 * Builds a group box with one checkbox, seeded from the desktop-notification setting held in
 * memory, and saves it through Commands only when the owning dialog is accepted.
 */
#include "gui/NotifySettingsGroup.h"

#include <QCheckBox>
#include <QDialog>
#include <QVBoxLayout>

#include "app/NotifySettings.h"
#include "commands/Commands.h"
#include "gui/MessageBox.h"

namespace qingtong {

NotifySettingsGroup::NotifySettingsGroup(AppContext& context, QDialog* dialog)
    : QGroupBox(QStringLiteral("通知"), dialog), m_context(context)
{
    setObjectName(QStringLiteral("notifyGroup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    m_desktopBox = new QCheckBox(QStringLiteral("开播、下载结束、下载失败、磁盘空间不足时显示桌面通知"), this);
    m_desktopBox->setObjectName(QStringLiteral("desktopNotifyBox"));
    // Read once here, so the box shows the value as it was when the group was built.
    m_desktopBox->setChecked(m_context.notify.desktopNotifications());
    layout->addWidget(m_desktopBox);
    // The dialog is accepted only by "保存并关闭".
    connect(dialog, &QDialog::accepted, this, &NotifySettingsGroup::save);
}

void NotifySettingsGroup::save()
{
    SettingsChange change;
    change.desktopNotifications = m_desktopBox->isChecked();
    // The change carries only the desktop-notification field. If the write fails, the user is told
    // that the choice lasts only until the program closes.
    if (!Commands(m_context).changeSettings(change).ok())
        MessageBox::inform(parentWidget(), QStringLiteral("无法写入配置文件 Config.ini，本次设置仅在程序关闭前有效。"));
}

} // namespace qingtong
