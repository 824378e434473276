#include "gui/SettingsDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/GuiFonts.h"
#include "gui/GuiText.h"
#include "gui/MessageBox.h"
#include "gui/PostSettingsGroup.h"
#include "gui/RecordSettingsGroup.h"
#include "app/RecordSettings.h"
#include "commands/Commands.h"

namespace qingtong {

namespace {

const QSize kOuterSize(453, 196);

} // namespace

QString browseForFolder(QWidget* parent, const QString& current)
{
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("请选择视频保存路径"), current,
                                             QFileDialog::ShowDirsOnly);
}

SettingsDialog::SettingsDialog(AppContext& context, QWidget* parent)
    : QDialog(parent)
    , m_context(context)
    , m_chooser(&browseForFolder)
{
    setWindowTitle(QStringLiteral("监控设置"));
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowModality(Qt::ApplicationModal);
    setFont(listFont());

    // One group of settings under another, the save button below them all.
    m_groups = new QVBoxLayout(this);
    m_groups->setContentsMargins(8, 8, 8, 12);
    m_groups->setSpacing(8);

    auto* group = new QGroupBox(QStringLiteral("录制文件"), this);
    group->setObjectName(QStringLiteral("downloadGroup"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setHorizontalSpacing(6);

    auto* label = new QLabel(QStringLiteral("下载保存路径"), group);
    label->setObjectName(QStringLiteral("folderLabel"));
    m_folderEdit = new QLineEdit(group);
    m_folderEdit->setObjectName(QStringLiteral("folderEdit"));
    m_folderEdit->setMinimumHeight(28);
    m_chooseButton = new QPushButton(QStringLiteral("选择目录"), group);
    m_chooseButton->setObjectName(QStringLiteral("chooseFolderButton"));
    m_chooseButton->setAutoDefault(false);
    m_perAuthorBox = new QCheckBox(QStringLiteral("下载时根据作者昵称生成单独目录"), group);
    m_perAuthorBox->setObjectName(QStringLiteral("perAuthorBox"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_folderEdit, 0, 1);
    grid->addWidget(m_chooseButton, 0, 2);
    grid->addWidget(m_perAuthorBox, 1, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    m_groups->addWidget(group);
    m_groups->addStretch(1);

    m_saveButton = new QPushButton(QStringLiteral("保存并关闭"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setFixedSize(131, 32);
    m_saveButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    buttons->addStretch(1);
    m_groups->addLayout(buttons);
    fitSize();

    m_recordGroup = new RecordSettingsGroup(m_context.settings.record());
    addGroup(m_recordGroup);
    m_postGroup = new PostSettingsGroup(m_context.settings.post());
    addGroup(m_postGroup);

    // The window shows what memory holds; the file is not read again.
    m_folderEdit->setText(toQString(m_context.settings.downloadFolder()));
    m_perAuthorBox->setChecked(m_context.settings.perAuthorFolders());

    connect(m_chooseButton, &QPushButton::clicked, this, &SettingsDialog::chooseFolder);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsDialog::saveAndClose);
}

void SettingsDialog::addGroup(QWidget* group)
{
    group->setParent(this);
    // Below the groups already there, above the stretch and the save button.
    m_groups->insertWidget(m_groups->count() - 2, group);
    fitSize();
}

void SettingsDialog::fitSize()
{
    // At least the window's first size; taller when its groups need it.
    const QSize needed = m_groups->totalMinimumSize();
    setFixedSize(std::max(kOuterSize.width(), needed.width()), std::max(kOuterSize.height(), needed.height()));
}

void SettingsDialog::setFolderChooser(FolderChooser chooser)
{
    m_chooser = chooser ? std::move(chooser) : FolderChooser(&browseForFolder);
}

void SettingsDialog::chooseFolder()
{
    const QString folder = m_chooser(this, m_folderEdit->text());
    if (!folder.isEmpty())
        m_folderEdit->setText(folder);
}

bool SettingsDialog::saveAndClose()
{
    // A template or command that can not be used keeps the window open, saying why.
    PostSettings after = m_context.settings.post();
    std::string error;
    if (!m_postGroup->value(after, error)) {
        MessageBox::inform(this, QString::fromStdString(error));
        return false;
    }
    // Stored exactly as typed: not trimmed, not checked, nothing created. Key `save`, then
    // key `folder` ("真" / "假") of section softSet; the rest of the file stays.
    SettingsChange change;
    change.downloadFolder = fromQString(m_folderEdit->text());
    change.perAuthorFolders = m_perAuthorBox->isChecked();
    change.record = m_recordGroup->value();
    change.post = after;
    const bool written = Commands(m_context).changeSettings(change).ok();
    if (!written) {
        // The choice holds for this run; the user must know that it will not survive it.
        MessageBox::inform(this, QStringLiteral("无法写入配置文件 Config.ini，本次设置仅在程序关闭前有效。"));
    }
    accept();
    return written;
}

} // namespace qingtong
