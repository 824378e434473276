#pragma once

#include <QDialog>

#include "platform/Text.h"

class QLineEdit;

namespace qingtong {

// The row menu's "检查时段与录制时长…": the user's watch hours and its longest recording of a
// broadcast, checked and written by the same function as the page's and the terminal's. A
// wrong value is said in a message box and the window stays open.
class UserScheduleDialog : public QDialog {
public:
    UserScheduleDialog(const Text& runDirectory, const Text& userId, const QString& nickname, QWidget* parent);

    void accept() override;

private:
    Text m_runDirectory;
    Text m_userId;
    QLineEdit* m_hours = nullptr;
    QLineEdit* m_maxMinutes = nullptr;
};

} // namespace qingtong
