/*
 * Shows a small form for one user's watch hours and longest recording per broadcast, filled from
 * userSettingsOf. On OK it passes both texts, unparsed, to changeUserSchedule. A rejected change
 * shows the returned message and keeps the window open; only a success closes it through
 * QDialog::accept.
 */
#include "gui/UserScheduleDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "app/UserSchedule.h"
#include "gui/MessageBox.h"

namespace qingtong {

UserScheduleDialog::UserScheduleDialog(const Text& runDirectory, const Text& userId, const QString& nickname,
                                       QWidget* parent)
    : QDialog(parent), m_runDirectory(runDirectory), m_userId(userId)
{
    setObjectName(QStringLiteral("userScheduleDialog"));
    setWindowTitle(QStringLiteral("检查时段与录制时长 - ") + nickname);
    const UserSettings settings = userSettingsOf(runDirectory, userId);
    const std::optional<schedule::WatchHours> hours = settings.watchHours();

    m_hours = new QLineEdit(this);
    m_hours->setObjectName(QStringLiteral("hoursEdit"));
    // No stored hours, or hours covering the whole day, show as "all"; otherwise the field shows
    // the hours' own text.
    m_hours->setText(hours && !hours->wholeDay() ? QString::fromStdString(hours->text()) : QStringLiteral("all"));
    m_hours->setToolTip(QStringLiteral("如 19-2，即 19:00 至次日 02:00；all 为全天"));
    m_maxMinutes = new QLineEdit(this);
    m_maxMinutes->setObjectName(QStringLiteral("maxMinutesEdit"));
    m_maxMinutes->setText(QString::number(settings.maxMinutes()));
    m_maxMinutes->setToolTip(QStringLiteral("每场最长录制分钟数，0 为不限"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes through the overridden accept, so the values are checked before the window can
    // close.
    connect(buttons, &QDialogButtonBox::accepted, this, &UserScheduleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &UserScheduleDialog::reject);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("检查时段："), m_hours);
    layout->addRow(QStringLiteral("最长录制（分钟）："), m_maxMinutes);
    layout->addRow(buttons);
}

void UserScheduleDialog::accept()
{
    UserScheduleChange change;
    // Both fields go as raw text, and changeUserSchedule does the checking and the conversion.
    change.hours = m_hours->text().toStdString();
    change.maxMinutes = m_maxMinutes->text().toStdString();
    const UserScheduleResult result = changeUserSchedule(m_runDirectory, m_userId, change);
    if (!result.ok) {
        MessageBox::inform(this, QString::fromStdString(result.message));
        // Returning without QDialog::accept keeps the dialog open with the user's input in it.
        return;
    }
    QDialog::accept();
}

} // namespace qingtong
