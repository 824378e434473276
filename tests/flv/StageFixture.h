#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flv/FlvStage.h"
#include "platform/log.h"
#include "support/FlvTestKit.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace qingtong::test {

// Files of the stage in a folder of their own: out_1.flv, out_2.flv, ... with the reason
// each was asked for.
class FolderSink : public flv::FileSink {
public:
    explicit FolderSink(std::string dir) : m_dir(std::move(dir)) {}
    FileHandle openFile(flv::FileReason reason, std::string& path) override
    {
        std::filesystem::create_directories(m_dir);
        path = m_dir + "/out_" + std::to_string(reasons.size() + 1) + ".flv";
        FileHandle file = FileHandle::open(path, OpenMode::CreateNew);
        if (file.valid()) {
            reasons.push_back(reason);
            paths.push_back(path);
        }
        return file;
    }
    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        closed.push_back(path);
        results.push_back(result);
    }
    // The files that are there at the end (a file cut back to nothing is removed).
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const std::string& p : paths) {
            if (std::filesystem::exists(p))
                out.push_back(p);
        }
        return out;
    }

    std::vector<flv::FileReason> reasons;
    std::vector<std::string> paths;
    std::vector<std::string> closed;
    std::vector<flv::FileResult> results;

private:
    std::string m_dir;
};

// Pushes `bytes` into the stage in pieces of changing sizes, as a network delivers them.
inline bool pushInPieces(flv::FlvStage& stage, const std::string& bytes)
{
    static const std::size_t kPieces[] = {1, 7, 4096, 11, 65536, 100, 3, 16384, 15, 1500};
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < bytes.size(); ++i) {
        const std::size_t n = std::min(kPieces[i % std::size(kPieces)], bytes.size() - pos);
        if (!stage.push(bytes.data() + pos, n))
            return false;
        pos += n;
    }
    return true;
}

inline flv::StageOptions testOptions()
{
    flv::StageOptions options;
    options.sync = false;
    options.headInterval = std::chrono::milliseconds(0);
    return options;
}

// The real media the tests damage, made once per machine by ffmpeg.
inline std::string clipOrFail(int width, int height, int seconds, int toneHz = 440)
{
    std::string error;
    const std::string path = makeAvcClip(mediaFolder(), width, height, seconds, error, 25, 25, toneHz);
    EXPECT_FALSE(path.empty()) << "ffmpeg could not make a clip (is ffmpeg installed?): " << error;
    return path;
}

} // namespace qingtong::test
