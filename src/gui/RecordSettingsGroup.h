#pragma once

#include <QGroupBox>

#include "app/RecordSettings.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace qingtong {

// The settings window's group for how recordings are made: repair on or off, the split
// limits, the stream quality.
class RecordSettingsGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RecordSettingsGroup(const RecordSettings& settings, QWidget* parent = nullptr);

    // What the controls show.
    RecordSettings value() const;

    QCheckBox* repairBox() const { return m_repair; }
    QSpinBox* splitMinutesBox() const { return m_splitMinutes; }
    QSpinBox* splitMegabytesBox() const { return m_splitMegabytes; }
    QComboBox* qualityBox() const { return m_quality; }

private:
    QCheckBox* m_repair = nullptr;
    QSpinBox* m_splitMinutes = nullptr;
    QSpinBox* m_splitMegabytes = nullptr;
    QComboBox* m_quality = nullptr;
};

} // namespace qingtong
