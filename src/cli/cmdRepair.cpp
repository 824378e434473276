// qingtong-cli repair: runs recordings already on disk (of another program, or made with
// repair off) through the repair stage, writing each result beside its input.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "flv/FlvStage.h"
#include "platform/files.h"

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
        return file;
    }
    void fileClosed(const std::string& path, const flv::FileResult& result) override
    {
        if (result.bytes > 0)
            written.push_back({path, result});
    }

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

// 0: repaired; 1: the input could not be read, is not FLV, or no result could be written.
int repairOne(Env& env, const std::string& input)
{
    FileHandle file = FileHandle::open(input, OpenMode::Read);
    if (!file.valid() || !file.isRegularFile()) {
        const std::error_code error = !file.valid() ? file.error() : std::make_error_code(std::errc::is_a_directory);
        env.err << "qingtong-cli: can not read " << shown(input) << ": " << error.message() << '\n';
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
    {
        flv::FlvStage stage(sink, options);
        while (n > 0 && ok) {
            ok = stage.push(buffer.data(), static_cast<std::size_t>(n));
            n = readSome(file, buffer);
        }
        readFailed = n < 0;
        ok = stage.finish() && ok;
        if (stage.fellBack())
            env.err << "qingtong-cli: " << shown(input)
                    << " breaks off where it can not be read on; the rest was copied unchanged\n";
        if (stage.droppedReplayGroups() > 0 || stage.closedJumps() > 0)
            env.out << shown(input) << ": " << stage.closedJumps() << " timeline jumps closed, "
                    << stage.droppedReplayGroups() << " replayed groups dropped\n";
    }
    file.close();
    for (const auto& [path, result] : sink.written) {
        env.out << shown(input) << " -> " << shown(path);
        if (result.durationMs > 0)
            env.out << " (" << result.durationMs / 1000 << "." << (result.durationMs % 1000) / 100 << " s)";
        env.out << '\n';
    }
    if (readFailed) {
        env.err << "qingtong-cli: reading " << shown(input) << " failed part way; the result holds what was read\n";
        return 1;
    }
    if (!ok) {
        env.err << "qingtong-cli: could not write the result of " << shown(input);
        if (sink.error())
            env.err << ": " << sink.error().message();
        env.err << '\n';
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
