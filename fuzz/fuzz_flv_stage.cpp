// Feeds the input to the repair stage in pieces of arbitrary sizes, with the options the first
// two bytes choose (repair on or off, time and size limits, deleting the file in use part way,
// the piece sizes). Besides the sanitizers' findings it checks what the stage promises:
// - every repaired file is whole FLV to its end and begins with an onMetaData head;
// - the byte count the stage reports for a file is the file's size;
// - with repair off, the files together are the input, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "flv/Amf.h"
#include "flv/ByteOrder.h"
#include "flv/FlvStage.h"

using namespace qingtong::flv;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& folder()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_flv_stage.XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return dir;
}

struct Sink : FileSink {
    struct File {
        std::string path;
        bool closed = false;
        bool deleted = false;
        FileResult result;
    };
    std::vector<File> files;

    qingtong::FileHandle openFile(FileReason, std::string& path) override
    {
        path = folder() + "/" + std::to_string(files.size()) + ".flv";
        ::unlink(path.c_str());
        qingtong::FileHandle handle = qingtong::FileHandle::open(path, qingtong::OpenMode::CreateNew);
        if (handle.valid()) {
            File file;
            file.path = path;
            files.push_back(file);
        }
        return handle;
    }
    void fileClosed(const std::string& path, const FileResult& result) override
    {
        for (File& f : files) {
            if (f.path == path) {
                check(!f.closed);
                f.closed = true;
                f.result = result;
            }
        }
    }
};

// A whole FLV file: header, then tags whose trailing sizes match, to the last byte; the first
// tag an onMetaData script.
void checkRepaired(const std::string& bytes)
{
    check(bytes.size() >= 13 && bytes.compare(0, 3, "FLV") == 0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t pos = readU32(p + 5);
    check(pos == 9 && readU32(p + pos) == 0);
    pos += 4;
    bool first = true;
    while (pos < bytes.size()) {
        check(bytes.size() - pos >= 11);
        const std::uint32_t dataSize = readU24(p + pos + 1);
        check(bytes.size() - pos - 11 >= std::size_t(dataSize) + 4);
        check(readU32(p + pos + 11 + dataSize) == dataSize + 11);
        if (first) {
            ScriptData script;
            check(p[pos] == 18 && decodeScript(p + pos + 11, dataSize, script) && script.name == "onMetaData");
            first = false;
        }
        pos += 11 + dataSize + 4;
    }
    check(!first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t options = data[0];
    std::uint32_t random = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;

    StageOptions o;
    o.repair = options & 1;
    static const int kTimes[] = {0, 200, 1000, 5000};
    static const std::uint64_t kBytes[] = {0, 512, 4096, 65536};
    o.splitTime = std::chrono::milliseconds(kTimes[(options >> 1) & 3]);
    o.splitBytes = kBytes[(options >> 3) & 3];
    const bool deleteFile = options & 0x20;
    o.sync = false;
    o.headInterval = std::chrono::milliseconds((options & 0x40) ? 0 : 1000);
    o.indexCapacity = 4;
    o.replayHistory = 4;
    o.fileCheckInterval = std::chrono::milliseconds(0);
    auto now = std::chrono::steady_clock::time_point();
    o.clock = [&now] { return now; };

    Sink sink;
    std::size_t deletedAt = std::size_t(-1);
    StageFigures figures;
    {
        FlvStage stage(sink, o);
        std::size_t pos = 0;
        while (pos < size) {
            random = random * 1103515245u + 12345u;
            std::size_t piece = (random >> 16) % ((options & 0x80) ? 64 : 4096) + 1;
            piece = std::min(piece, size - pos);
            if (!stage.push(data + pos, piece))
                break;
            pos += piece;
            now += std::chrono::milliseconds(40);
            if (deleteFile && deletedAt == std::size_t(-1) && pos >= size / 2 && !sink.files.empty()) {
                ::unlink(sink.files.back().path.c_str());
                sink.files.back().deleted = true;
                deletedAt = pos;
            }
        }
        stage.finish();
        check(!stage.failed());
        figures = stage.figures();
        check(figures.bytesIn == pos);
    }
    std::uint64_t reported = 0;
    for (const Sink::File& f : sink.files)
        reported += f.result.bytes;
    check(reported == figures.bytesOut);

    std::string joined;
    bool anyDeleted = false;
    for (const Sink::File& f : sink.files) {
        check(f.closed);
        anyDeleted = anyDeleted || f.deleted;
        if (f.deleted)
            continue;
        const bool exists = std::filesystem::exists(f.path);
        const std::string bytes = exists ? readAll(f.path) : std::string();
        check(f.result.bytes == bytes.size());
        if (f.result.repaired && exists)
            checkRepaired(bytes);
        joined += bytes;
        ::unlink(f.path.c_str());
    }
    if (!o.repair && !anyDeleted)
        check(joined == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
