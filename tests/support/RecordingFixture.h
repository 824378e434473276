#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "platform/codePage.h"
#include "support/CollectingStatus.h"
#include "support/RowCells.h"
#include "support/TempFolder.h"
#include "support/Wait.h"

namespace qingtong::test {

// A run directory of its own with a download folder, and a context on it.
class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_root / "Download");
        context.runDirectory = m_root.string();
        context.settings.setDownloadFolder(downloadFolder());
        // These tests hold recordings against the bytes the server sent: repair off, the bytes
        // as they come. The repaired recordings have tests of their own.
        RecordSettings record;
        record.repair = false;
        context.settings.setRecord(record);
        context.status = &status;
    }

    Text downloadFolder() const { return (m_root / "Download").string(); }

    RowId addRow(const std::string& nicknameUtf8, const std::string& userId = "", const std::string& stream = "")
    {
        MonitorRecord row;
        row.nickname = nicknameUtf8;
        row.account = "acc";
        row.userId = userId;
        row.stream = stream;
        return context.list.appendRow(row);
    }

    Text cell(RowId id, int c) const { return cellOf(context.list, id, c).value_or("<gone>"); }
    std::string cellUtf8(RowId id, int c) const { return ansiToUtf8(cell(id, c)); }

    TempFolder m_folder;
    std::filesystem::path m_root{m_folder.path()};
    CollectingStatus status;
    AppContext context;
};

} // namespace qingtong::test
