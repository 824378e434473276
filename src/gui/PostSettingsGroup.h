#pragma once

#include <string>

#include <QGroupBox>

#include "app/RecordSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace qingtong {

// The settings window's group for what happens after a recording: the file-name template
// (with the name it gives a recording made now beside it), the container, the command after
// each file or broadcast, and deleting the files once the command succeeded.
class PostSettingsGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit PostSettingsGroup(const PostSettings& settings, QWidget* parent = nullptr);

    // The settings with what the controls show laid over `base`; false, with `error`, when a
    // text does not read (a template or command that can not be used).
    bool value(PostSettings& base, std::string& error) const;

    QLineEdit* fileNameEdit() const { return m_fileName; }
    QLabel* exampleLabel() const { return m_example; }
    QComboBox* containerBox() const { return m_container; }
    QLineEdit* commandEdit() const { return m_command; }
    QComboBox* whenBox() const { return m_when; }
    QCheckBox* deleteAfterBox() const { return m_deleteAfter; }

private:
    void showExample();

    QLineEdit* m_fileName = nullptr;
    QLabel* m_example = nullptr;
    QComboBox* m_container = nullptr;
    QLineEdit* m_command = nullptr;
    QComboBox* m_when = nullptr;
    QCheckBox* m_deleteAfter = nullptr;
};

} // namespace qingtong
