// qingtong-cli repair: runs recordings already on disk (of another program, or made with
// repair off) through the repair stage, writing each result beside its input.

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "flv/FlvStage.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "repair FILE...";

// A file-system path as it may stand on a line of the terminal.
std::string shown(const std::string& path)
{
    std::string out = path;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

// The results go beside the input: NAME.repaired.flv, then NAME.repaired_2.flv, ...
class BesideInput : public flv::FileSink {
public:
    explicit BesideInput(const std::string& input)
    {
        std::string stem = input;
        if (stem.size() > 4) {
            std::string tail = stem.substr(stem.size() - 4);
            for (char& c : tail)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (tail == ".flv")
                stem.resize(stem.size() - 4);
        }
        m_prefix = stem + ".repaired";
    }
    FileHandle openFile(flv::FileReason, std::string& path) override
    {
        FileHandle file = createNumberedFile(m_prefix, ".flv", path);
        if (!file.valid())
            m_error = file.error();
        else
            made.push_back(path);
        return file;
    }
    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        if (result.bytes > 0)
            written.push_back({path, result});
    }

    std::vector<std::string> made;  // every file opened, the empty ones too
    std::vector<std::pair<std::string, flv::FileResult>> written;
    std::error_code error() const { return m_error; }

private:
    std::string m_prefix;
    std::error_code m_error;
};

std::int64_t readSome(FileHandle& file, std::vector<char>& buffer)
{
    return file.read(buffer.data(), buffer.size());
}

// Why `input` is no file to read through: a folder, or a FIFO, device or socket, which
// could block or never end.
std::string notAFileReason(const std::string& input)
{
    std::error_code ignored;
    const auto type = std::filesystem::status(pathFromUtf8(input), ignored).type();
    if (type == std::filesystem::file_type::directory)
        return "it is a folder";
    if (type == std::filesystem::file_type::fifo)
        return "it is a FIFO, not a regular file";
    if (type == std::filesystem::file_type::character || type == std::filesystem::file_type::block)
        return "it is a device, not a regular file";
    if (type == std::filesystem::file_type::socket)
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// Feeds the stage, holding back a run of zero bytes until something other than zeros
// follows: zeros at the very end of the input are left out. A file cut off by a crash often
// ends in such a run (a sparse tail its size reached before its data did); it holds no
// media, and copied unchanged it would be as large as the input again.
class ZeroTailFeed {
public:
    explicit ZeroTailFeed(flv::FlvStage& stage) : m_stage(stage) {}

    bool push(const char* data, std::size_t size)
    {
        std::size_t used = size;
        while (used > 0 && data[used - 1] == 0)
            --used;
        if (used == 0) {
            m_held += size;
            return true;
        }
        if (!pushHeld(m_held))
            return false;
        m_held = size - used;
        return m_stage.push(data, used);
    }

    // At the end of the input. A last tag whose data ends in zeros gets them: as many held
    // bytes go through as its data still lacks.
    bool finish()
    {
        const std::uint64_t given = std::min<std::uint64_t>(m_held, m_stage.tagDataMissing());
        m_left = m_held - given;
        return pushHeld(given);
    }
    std::uint64_t leftOut() const { return m_left; }

private:
    bool pushHeld(std::uint64_t count)
    {
        static const char zeros[64 * 1024] = {};
        while (count > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
            if (!m_stage.push(zeros, piece))
                return false;
            count -= piece;
        }
        return true;
    }

    flv::FlvStage& m_stage;
    std::uint64_t m_held = 0;
    std::uint64_t m_left = 0;
};

// 0: repaired; 1: the input could not be read, is not FLV, or no result could be written.
int repairOne(Env& env, const std::string& input)
{
    FileHandle file = FileHandle::open(input, OpenMode::Read);
    if (!file.valid()) {
        env.err << "qingtong-cli: can not read " << shown(input) << ": " << file.error().message() << '\n';
        return 1;
    }
    if (!file.isRegularFile()) {
        env.err << "qingtong-cli: can not read " << shown(input) << ": " << notAFileReason(input) << ", left alone\n";
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    std::int64_t n = readSome(file, buffer);
    if (n < 3 || std::memcmp(buffer.data(), "FLV", 3) != 0) {
        file.close();
        env.err << "qingtong-cli: " << shown(input) << (n < 0 ? ": can not be read" : " is not an FLV file")
                << ", left alone\n";
        return 1;
    }

    BesideInput sink(input);
    flv::StageOptions options;
    options.sync = false;                             // one final flush is enough for a file on disk
    options.headInterval = std::chrono::hours(24);    // the head is written when each file ends
    options.fileCheckInterval = std::chrono::hours(24);
    bool readFailed = false;
    bool ok = true;
    std::error_code writeError;
    std::uint64_t zerosLeftOut = 0;
    {
        flv::FlvStage stage(sink, options);
        ZeroTailFeed feed(stage);
        while (n > 0 && ok) {
            ok = feed.push(buffer.data(), static_cast<std::size_t>(n));
            n = readSome(file, buffer);
        }
        readFailed = n < 0;
        if (ok && !readFailed)
            ok = feed.finish();
        ok = stage.finish() && ok;
        writeError = stage.error();
        zerosLeftOut = feed.leftOut();
        if (ok && stage.fellBack())
            env.err << "qingtong-cli: " << shown(input)
                    << " breaks off where it can not be read on; the rest was copied unchanged\n";
        if (ok && (stage.droppedReplayGroups() > 0 || stage.closedJumps() > 0))
            env.out << shown(input) << ": " << stage.closedJumps() << " timeline jumps closed, "
                    << stage.droppedReplayGroups() << " replayed groups dropped\n";
    }
    file.close();
    if (!ok) {
        // A result cut off part way (a full disk) is no repair of the input: none is left.
        for (const std::string& path : sink.made) {
            std::error_code ignored;
            std::filesystem::remove(pathFromUtf8(path), ignored);
        }
        const std::error_code why = sink.error() ? sink.error() : writeError;
        env.err << "qingtong-cli: could not write the result of " << shown(input);
        if (why)
            env.err << ": " << why.message();
        env.err << "; nothing was kept of it\n";
        return 1;
    }
    for (const auto& [path, result] : sink.written) {
        env.out << shown(input) << " -> " << shown(path);
        if (result.durationMs > 0)
            env.out << " (" << result.durationMs / 1000 << "." << (result.durationMs % 1000) / 100 << " s)";
        env.out << '\n';
    }
    if (zerosLeftOut > 0)
        env.out << shown(input) << ": the " << zerosLeftOut << " zero bytes at its end hold nothing and were left out\n";
    if (readFailed) {
        env.err << "qingtong-cli: reading " << shown(input) << " failed part way; the result holds what was read\n";
        return 1;
    }
    if (sink.written.empty())
        env.out << shown(input) << ": no media in it, nothing written\n";
    return 0;
}

int runRepair(Env& env, const std::vector<std::string>& args)
{
    if (args.empty())
        return usageError(env.err, kUsage, "repair needs at least one file");
    int result = 0;
    for (const std::string& input : args) {
        if (repairOne(env, input) != 0)
            result = 1;
    }
    return result;
}

} // namespace

QINGTONG_CLI_COMMAND(repair, kUsage, runRepair)

} // namespace qingtong::cli
