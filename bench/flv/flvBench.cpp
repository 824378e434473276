// bench_flv: makes long FLV files for the repair and recording benchmarks.
//
//   bench_flv make CLIP OUT MIB [damaged]
//       OUT gets the FLV header and the decoder configurations of CLIP, then CLIP's media
//       over and over with the times running on, until OUT holds MIB mebibytes. "damaged"
//       puts in what live streams do: every 10th round the times jump by 30 s, every 7th
//       round the last keyframe group of the round before comes again.

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flv/FlvTags.h"
#include "flv/TagReader.h"

namespace {

struct OwnedTag {
    std::uint8_t type = 0;
    std::uint32_t ts = 0;
    std::string data;
    bool config = false;
    bool keyframe = false;
};

struct Collect : qingtong::flv::TagReader::Handler {
    void onTag(const qingtong::flv::Tag& tag) override
    {
        OwnedTag t;
        t.type = tag.type;
        t.ts = tag.timestamp;
        t.data.assign(reinterpret_cast<const char*>(tag.data), tag.size);
        if (tag.type == qingtong::flv::kTagVideo || tag.type == qingtong::flv::kTagAudio) {
            const auto info = tag.type == qingtong::flv::kTagVideo ? qingtong::flv::classifyVideo(tag.data, tag.size)
                                                                   : qingtong::flv::classifyAudio(tag.data, tag.size);
            t.config = info.kind == qingtong::flv::MediaInfo::Kind::Config;
            if (info.kind == qingtong::flv::MediaInfo::Kind::EndOfSequence)
                return;  // the clip's end is not the long file's
            t.keyframe = info.kind == qingtong::flv::MediaInfo::Kind::Frame && info.keyframe;
        }
        tags.push_back(std::move(t));
    }
    std::vector<OwnedTag> tags;
};

void put(std::string& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putTag(std::string& out, const OwnedTag& t, std::uint32_t ts)
{
    out += static_cast<char>(t.type);
    put(out, static_cast<std::uint32_t>(t.data.size()), 3);
    put(out, ts & 0xFFFFFF, 3);
    out += static_cast<char>(ts >> 24);
    put(out, 0, 3);
    out += t.data;
    put(out, static_cast<std::uint32_t>(t.data.size() + 11), 4);
}

int make(const std::string& clip, const std::string& path, long long mib, bool damaged)
{
    std::ifstream in(clip, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    qingtong::flv::TagReader reader;
    Collect collect;
    reader.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), collect);
    std::vector<OwnedTag> configs;
    std::vector<OwnedTag> media;
    for (const OwnedTag& t : collect.tags) {
        if (t.config)
            configs.push_back(t);
        else if (t.type != qingtong::flv::kTagScript)
            media.push_back(t);
    }
    // Every round starts at a keyframe, so the replayed group is a whole group of the stream.
    while (!media.empty() && !media.front().keyframe)
        media.erase(media.begin());
    if (media.empty()) {
        std::fprintf(stderr, "no media in %s\n", clip.c_str());
        return 1;
    }
    const std::uint32_t first = media.front().ts;
    for (OwnedTag& t : media)
        t.ts -= std::min(t.ts, first);
    std::size_t lastGroup = media.size();
    for (std::size_t i = media.size(); i-- > 0;) {
        if (media[i].keyframe) {
            lastGroup = i;
            break;
        }
    }
    const std::uint32_t length = media.back().ts + 40;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 1;
    std::string buffer("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    for (const OwnedTag& t : configs)
        putTag(buffer, t, 0);
    const long long target = mib * 1024 * 1024;
    long long written = 0;
    std::uint32_t base = 0;
    for (int round = 0; written < target; ++round) {
        if (damaged && round > 0 && round % 10 == 0)
            base += 30'000;
        if (damaged && round > 0 && round % 7 == 0) {
            // The last group of the round before, with its own times, once more.
            for (std::size_t i = lastGroup; i < media.size(); ++i)
                putTag(buffer, media[i], base - length + media[i].ts);
        }
        for (const OwnedTag& t : media)
            putTag(buffer, t, base + t.ts);
        base += length;
        std::fwrite(buffer.data(), 1, buffer.size(), out);
        written += static_cast<long long>(buffer.size());
        buffer.clear();
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && (argc == 5 || argc == 6))
        return make(argv[2], argv[3], std::atoll(argv[4]), argc == 6 && std::string(argv[5]) == "damaged");
    std::fprintf(stderr, "usage: bench_flv make CLIP OUT MIB [damaged]\n");
    return 2;
}
