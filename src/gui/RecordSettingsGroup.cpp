/*
 * Builds the recording-settings group from a RecordSettings: a repair checkbox, two split spin
 * boxes and a quality combo box. value() reads these back into a new RecordSettings. The quality
 * combo stores each quality's name as item data, with an empty value first for the default, so
 * saving goes by name and not by label.
 */
#include "gui/RecordSettingsGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "gui/GuiText.h"

namespace qingtong {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// The names the list shows for the qualities of a room, in the settings' order.
const char* qualityLabel(const Text& name)
{
    if (name == "origin")
        return "原画 (origin)";
    if (name == "FULL_HD1")
        return "蓝光 (FULL_HD1)";
    if (name == "HD1")
        return "超清 (HD1)";
    if (name == "SD1")
        return "高清 (SD1)";
    // Every name not matched above, SD2 or unknown, gets the SD2 label.
    return "标清 (SD2)";
}

QSpinBox* splitBox(const char* objectName, const char* suffix, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    // The low end, 0, shows the special text in place of a number, meaning no splitting.
    box->setRange(0, kMaxSplitValue);
    box->setSuffix(u8(suffix));
    box->setSpecialValueText(u8("不分段"));
    // The spin box clamps a stored value above kMaxSplitValue to its range.
    box->setValue(value);
    box->setMinimumHeight(24);
    return box;
}

} // namespace

RecordSettingsGroup::RecordSettingsGroup(const RecordSettings& settings, QWidget* parent)
    : QGroupBox(u8("录制方式"), parent)
{
    setObjectName(QStringLiteral("recordGroup"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setHorizontalSpacing(6);

    m_repair = new QCheckBox(u8("录制时修复直播流（可拖动进度，时间轴连续）"), this);
    m_repair->setObjectName(QStringLiteral("repairBox"));
    m_repair->setChecked(settings.repair);
    m_repair->setToolTip(u8("关闭时按服务器发送的原样保存"));

    m_splitMinutes = splitBox("splitMinutesBox", " 分钟", settings.splitMinutes, this);
    m_splitMegabytes = splitBox("splitMegabytesBox", " MB", settings.splitMegabytes, this);

    m_quality = new QComboBox(this);
    m_quality->setObjectName(QStringLiteral("qualityBox"));
    m_quality->addItem(u8("默认 (直播间地址)"), QString());
    for (const Text& name : qualityNames())
        m_quality->addItem(u8(qualityLabel(name)), toQString(name));
    // A quality name that matches no item falls back to index 0, the default.
    const int current = m_quality->findData(toQString(settings.quality));
    m_quality->setCurrentIndex(current < 0 ? 0 : current);
    m_quality->setToolTip(u8("所选画质不存在时录制次一级画质"));

    const auto label = [this](const char* text, const char* objectName) {
        auto* l = new QLabel(u8(text), this);
        l->setObjectName(QString::fromLatin1(objectName));
        return l;
    };
    grid->addWidget(m_repair, 0, 0, 1, 4);
    grid->addWidget(label("分段时长", "splitMinutesLabel"), 1, 0);
    grid->addWidget(m_splitMinutes, 1, 1);
    grid->addWidget(label("分段大小", "splitMegabytesLabel"), 1, 2);
    grid->addWidget(m_splitMegabytes, 1, 3);
    grid->addWidget(label("录制画质", "qualityLabel"), 2, 0);
    grid->addWidget(m_quality, 2, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

RecordSettings RecordSettingsGroup::value() const
{
    // Starts from a default RecordSettings; only the four fields below come from the controls.
    RecordSettings settings;
    settings.repair = m_repair->isChecked();
    settings.splitMinutes = m_splitMinutes->value();
    settings.splitMegabytes = m_splitMegabytes->value();
    // The default item's empty data saves an empty quality name.
    settings.quality = fromQString(m_quality->currentData().toString());
    return settings;
}

} // namespace qingtong
