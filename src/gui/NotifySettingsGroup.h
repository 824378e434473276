#pragma once

#include <QGroupBox>

#include "app/AppContext.h"

class QCheckBox;
class QDialog;

namespace qingtong {

// The settings window's group for notifications: the switch of the desktop notifications.
// Like every setting there, it is written (Config.ini, then memory) only when the window is
// saved ("保存并关闭"); the close box leaves it as it was.
class NotifySettingsGroup : public QGroupBox {
    Q_OBJECT
public:
    NotifySettingsGroup(AppContext& context, QDialog* dialog);

    QCheckBox* desktopBox() const { return m_desktopBox; }

private:
    void save();

    AppContext& m_context;
    QCheckBox* m_desktopBox = nullptr;
};

} // namespace qingtong
