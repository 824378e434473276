/*
 * Builds the after-recording settings group from a PostSettings, reading each field as text
 * through post::postSettingText. value() writes the edited values back through
 * post::setPostSetting. Each edit of the file-name field calls showExample, which asks
 * post::fileNameExample for a sample name or an error and shows it in the label below. Combo boxes
 * keep each setting's value as item data apart from the shown label, so both reading and writing
 * go by that data.
 */
#include "gui/PostSettingsGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "post/SettingTexts.h"

namespace qingtong {

namespace {

// Reads literals as UTF-8, which the Chinese labels need; fromLatin1 is used only for the ASCII
// object names and values.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// For texts that come from the post settings; fromStdString also reads them as UTF-8.
QString u8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Each item pairs a shown label with its stored value, and the current setting is selected by
// value.
QComboBox* choiceBox(const char* objectName, std::initializer_list<std::pair<const char*, const char*>> items,
                     const std::string& current, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    for (const auto& [label, value] : items)
        box->addItem(u8(label), QString::fromLatin1(value));
    const int index = box->findData(u8(current));
    // A current value that matches no item, such as "mkv" for the container, gives index -1 and
    // falls back to the first item ("flv").
    box->setCurrentIndex(index < 0 ? 0 : index);
    return box;
}

} // namespace

PostSettingsGroup::PostSettingsGroup(const PostSettings& settings, QWidget* parent)
    : QGroupBox(u8("录制之后"), parent)
{
    setObjectName(QStringLiteral("postGroup"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setHorizontalSpacing(6);

    m_fileName = new QLineEdit(u8(post::postSettingText(settings, "fileName")), this);
    m_fileName->setObjectName(QStringLiteral("fileNameEdit"));
    m_fileName->setPlaceholderText(QStringLiteral("{nickname}_{start:%Y%m%d%H%M}"));
    m_fileName->setToolTip(u8("{nickname} {account} {userId} {room} {title} {start:%Y%m%d%H%M} {part}，“/”分目录"));
    m_example = new QLabel(this);
    m_example->setObjectName(QStringLiteral("fileNameExample"));
    m_example->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_container = choiceBox("containerBox", {{"FLV", "flv"}, {"MP4（转换后删除 FLV）", "mp4"}, {"FLV 和 MP4", "both"}},
                            post::postSettingText(settings, "container"), this);
    m_command = new QLineEdit(u8(post::postSettingText(settings, "command")), this);
    m_command->setObjectName(QStringLiteral("commandEdit"));
    m_command->setToolTip(u8("{file} {folder} {nickname} {userId} {room} {start} {end} {seconds} {bytes} {part} {parts} "
                             "{broadcastFiles}，每项单独作为一个参数，不经过 shell"));
    m_when = choiceBox("whenBox", {{"每个文件之后", "file"}, {"每场直播之后", "broadcast"}},
                       post::postSettingText(settings, "when"), this);
    m_deleteAfter = new QCheckBox(u8("命令成功后删除文件"), this);
    m_deleteAfter->setObjectName(QStringLiteral("deleteAfterBox"));
    m_deleteAfter->setChecked(settings.deleteAfter);

    grid->addWidget(new QLabel(u8("文件名"), this), 0, 0);
    grid->addWidget(m_fileName, 0, 1, 1, 3);
    grid->addWidget(m_example, 1, 1, 1, 3);
    grid->addWidget(new QLabel(u8("容器"), this), 2, 0);
    grid->addWidget(m_container, 2, 1);
    grid->addWidget(new QLabel(u8("运行时机"), this), 2, 2);
    grid->addWidget(m_when, 2, 3);
    grid->addWidget(new QLabel(u8("录制后命令"), this), 3, 0);
    grid->addWidget(m_command, 3, 1, 1, 3);
    grid->addWidget(m_deleteAfter, 4, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    connect(m_fileName, &QLineEdit::textChanged, this, [this] { showExample(); });
    // Called once here because textChanged does not fire for the text set in the constructor.
    showExample();
}

void PostSettingsGroup::showExample()
{
    std::string error;
    const std::string example = post::fileNameExample(m_fileName->text().toStdString(), error);
    // An empty example means the template could not be used, so the error is shown in its place.
    m_example->setText(example.empty() ? u8("无法使用：") + u8(error) : u8("例如 ") + u8(example));
}

bool PostSettingsGroup::value(PostSettings& base, std::string& error) const
{
    // Works on a copy, so a rejection partway leaves base untouched. For example, a rejected
    // command discards the fileName and container already applied to the copy.
    PostSettings changed = base;
    // The && chain stops at the first rejected field, so later fields are not tried. The checkbox
    // goes in as the text "on" or "off", like the other fields' texts.
    const bool ok = post::setPostSetting(changed, "fileName", m_fileName->text().toStdString(), error)
        && post::setPostSetting(changed, "container", m_container->currentData().toString().toStdString(), error)
        && post::setPostSetting(changed, "command", m_command->text().toStdString(), error)
        && post::setPostSetting(changed, "when", m_when->currentData().toString().toStdString(), error)
        && post::setPostSetting(changed, "deleteAfter", m_deleteAfter->isChecked() ? "on" : "off", error);
    if (ok)
        base = changed;
    return ok;
}

} // namespace qingtong
