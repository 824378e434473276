// The pieces under the stage: the incremental tag reader, AMF0, the configuration records,
// the file head.

#include <cstring>

#include "flv/Amf.h"
#include "flv/CodecConfig.h"
#include "flv/FlvFile.h"
#include "flv/TagReader.h"
#include "StageFixture.h"
#include "support/FlvTestKit.h"

namespace qingtong {
namespace {

using namespace test;

// Handler for whole tags that records each one as "type@timestamp:data", so runs over different
// piece sizes can be compared as plain string vectors.
struct Collected : flv::TagReader::Handler {
    void onTag(const flv::Tag& tag) override
    {
        // A type 8 tag at 0x01000005 carrying "a" becomes "8@16777221:a"; the data pointer is
        // valid only during the call, so it is copied into the string here.
        tags.push_back(std::to_string(tag.type) + "@" + std::to_string(tag.timestamp) + ":"
                       + std::string(reinterpret_cast<const char*>(tag.data), tag.size));
    }
    std::vector<std::string> tags;
};

// Reads `bytes` in pieces of `piece` bytes; gives the tags and what was left unparsed.
std::pair<std::vector<std::string>, std::string> readInPieces(const std::string& bytes, std::size_t piece,
                                                              flv::TagReader& reader)
{
    // Tags from every chunk go to this one handler, so the result holds the tags of the whole
    // input whatever the piece size.
    Collected out;
    std::string unparsed;
    for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
        // The last chunk may be shorter than `piece`, because substr clamps to the end of the
        // string.
        const std::string chunk = bytes.substr(pos, piece);
        // The stopped state is sampled before the push so the one push that stops the reader can
        // be told apart from the pushes that come after it.
        const bool wasStopped = reader.stopped();
        const std::size_t parsed = reader.push(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), out);
        // Once stopped, the reader reads no more, so each later chunk counts whole towards what is
        // left unparsed.
        if (wasStopped) {
            unparsed += chunk;
        } else if (reader.stopped()) {
            // On the push that stops the reader, pending() holds the bytes of the failing unit
            // that were buffered from earlier chunks, and everything past the returned count is
            // this chunk's share. Plain assignment is correct here because this branch runs at
            // most once per reader.
            unparsed = reader.pending() + chunk.substr(parsed);
        }
    }
    return {out.tags, unparsed};
}

// Builds an FlvTag for the writeFlv and writeTag helpers.
FlvTag tag(std::uint8_t type, std::uint32_t ts, const std::string& data)
{
    FlvTag t;
    t.type = type;
    t.ts = ts;
    t.data = data;
    return t;
}

TEST(TagReader, ReadsTheSameWhateverThePieces)
{
    FlvStream stream;
    // The tags cover a 300-byte body that outruns the small pieces, a timestamp that needs the
    // extension byte, and an empty body.
    stream.tags = {tag(18, 0, "meta"), tag(9, 0, std::string(300, 'v')), tag(8, 0x01000005, "a"),
                   tag(9, 40, std::string())};
    const std::string bytes = writeFlv(stream);
    std::vector<std::string> first;
    // The pieces run from one byte up to 331, which is larger than the biggest tag (11 + 300 + 4 =
    // 315 bytes), so every header, body and trailing size gets split at some offset.
    for (std::size_t piece : {bytes.size(), std::size_t(1), std::size_t(5), std::size_t(12), std::size_t(331)}) {
        SCOPED_TRACE(piece);
        flv::TagReader reader;
        const auto [tags, unparsed] = readInPieces(bytes, piece, reader);
        // State Tags after the last chunk means the reader finished between tags and never
        // stopped.
        EXPECT_EQ(reader.state(), flv::TagReader::State::Tags);
        EXPECT_EQ(unparsed, "");
        ASSERT_EQ(tags.size(), 4u);
        EXPECT_EQ(tags[2], "8@16777221:a");  // the extension byte is the top of the time
        if (first.empty())
            first = tags;
        // Every piece size must give exactly the tags of the first run.
        EXPECT_EQ(tags, first);
    }
}

// Where the reader has to give up, everything from the unit it could not read is handed back.
TEST(TagReader, GivesBackEverythingFromWhereItStopped)
{
    FlvStream stream;
    stream.tags = {tag(9, 0, "one"), tag(8, 10, "two")};
    const std::string good = writeFlv(stream);
    std::string badTrailer = writeTag(tag(9, 20, "three"));
    // Flipping the low bit of the last trailing-size byte makes it disagree with the tag's real
    // size of 11 + 5 bytes.
    badTrailer[badTrailer.size() - 1] ^= 0x01;
    std::string badType = writeTag(tag(9, 20, "three"));
    badType[0] = 0x29;  // the encryption filter bit: nothing a recording can read
    struct Case {
        const char* name;
        std::string bytes;
        flv::TagReader::State state;
        std::size_t tags;
        std::string unparsed;
    };
    // In the two Broken cases the tags before the bad unit are still delivered. With a wrong
    // trailing size, the tag in front of it is held back and handed back whole. In the
    // absurd-header case the FLV head is well formed, but its data offset field is huge, so the
    // reader answers NotFlv and returns every byte.
    const Case cases[] = {
        {"not FLV", "GET / HTTP/1.1\r\n\r\n", flv::TagReader::State::NotFlv, 0, "GET / HTTP/1.1\r\n\r\n"},
        {"absurd header size", std::string("FLV\x01\x05\x7f\x00\x00\x00", 9) + good.substr(9),
         flv::TagReader::State::NotFlv, 0, std::string("FLV\x01\x05\x7f\x00\x00\x00", 9) + good.substr(9)},
        {"bad tag type", good + badType + writeTag(tag(8, 30, "four")), flv::TagReader::State::Broken, 2,
         badType + writeTag(tag(8, 30, "four"))},
        {"trailing size wrong", good + badTrailer + "rest", flv::TagReader::State::Broken, 2, badTrailer + "rest"},
    };
    for (const Case& c : cases) {
        // Pieces of 1 and 7 make the stop fall after part of the bad unit is already buffered,
        // which exercises pending().
        for (std::size_t piece : {c.bytes.size(), std::size_t(1), std::size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            flv::TagReader reader;
            const auto [tags, unparsed] = readInPieces(c.bytes, piece, reader);
            EXPECT_EQ(reader.state(), c.state);
            EXPECT_EQ(tags.size(), c.tags);
            EXPECT_EQ(unparsed, c.unparsed);
        }
    }
}

// A handler that takes split tags piece by piece gets the same tags, with the same bytes.
TEST(TagReader, SplitTagsComePieceByPieceWhenAsked)
{
    // Handler that accepts piece-by-piece delivery. onTagStart returning true asks for the rest
    // through onTagData, onTagEnd closes the tag, and onTagCut counts tags that were left
    // unfinished at finish.
    struct Streaming : flv::TagReader::Handler {
        void onTag(const flv::Tag& tag) override
        {
            tags.push_back(std::to_string(tag.type) + ":" + std::string(reinterpret_cast<const char*>(tag.data), tag.size));
        }
        bool onTagStart(const flv::Tag& head) override
        {
            // The head carries at most kTagStartBytes of body, so the one-byte tag "a" arrives
            // whole in its head and gets no onTagData call.
            EXPECT_EQ(head.size, std::min<std::uint32_t>(head.fullSize, flv::TagReader::kTagStartBytes));
            open = std::to_string(head.type) + ":" + std::string(reinterpret_cast<const char*>(head.data), head.size);
            ++started;
            return true;
        }
        void onTagData(const std::uint8_t* data, std::size_t size) override
        {
            open.append(reinterpret_cast<const char*>(data), size);
        }
        void onTagEnd() override { tags.push_back(open); }
        void onTagCut() override { ++cut; }
        std::vector<std::string> tags;
        std::string open;
        int started = 0;
        int cut = 0;
    };
    FlvStream stream;
    stream.tags = {tag(9, 0, std::string(300, 'v')), tag(8, 10, "a"), tag(9, 20, std::string(70, 'w'))};
    const std::string bytes = writeFlv(stream);
    Collected whole;
    flv::TagReader plain;
    plain.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), whole);
    for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(40)}) {
        SCOPED_TRACE(piece);
        flv::TagReader reader;
        Streaming handler;
        for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
            const std::string chunk = bytes.substr(pos, piece);
            // In streaming mode each push takes its whole chunk even when a tag is split across
            // pushes.
            EXPECT_EQ(reader.push(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), handler),
                      chunk.size());
        }
        EXPECT_GT(handler.started, 0);
        ASSERT_EQ(handler.tags.size(), 3u);
        EXPECT_EQ(handler.tags[0], "9:" + std::string(300, 'v'));
        EXPECT_EQ(handler.tags[1], "8:a");
        EXPECT_EQ(handler.tags[2], "9:" + std::string(70, 'w'));
        // The stream ended on a tag boundary, so finish reports no cut bytes.
        EXPECT_EQ(reader.finish(handler), 0u);
    }
    // A wrong trailing size after a tag taken piece by piece: the tag is had, the rest is given
    // back from its trailing size on.
    std::string bad = bytes.substr(0, 13 + 11 + 300) + std::string("\x00\x00\x00\x01", 4) + "rest";
    flv::TagReader reader;
    Streaming handler;
    std::string unparsed;
    // Pieces of seven bytes put the split tag's boundaries at offsets that are not aligned with
    // the chunks.
    for (std::size_t pos = 0; pos < bad.size(); pos += 7) {
        const std::string chunk = bad.substr(pos, 7);
        const bool wasStopped = reader.stopped();
        const std::size_t parsed = reader.push(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), handler);
        if (wasStopped)
            unparsed += chunk;
        else if (reader.stopped())
            unparsed = reader.pending() + chunk.substr(parsed);
    }
    EXPECT_EQ(reader.state(), flv::TagReader::State::Broken);
    // The 300-byte tag is delivered through onTagEnd before its trailing size is checked, which
    // differs from the whole-tag case above where such a tag is withheld.
    EXPECT_EQ(handler.tags.size(), 1u);
    EXPECT_EQ(unparsed, std::string("\x00\x00\x00\x01", 4) + "rest");
    // The end of the stream inside such a tag.
    flv::TagReader cutReader;
    Streaming cutHandler;
    const std::string cutBytes = bytes.substr(0, 13 + 11 + 100);
    // The first push ends five bytes into the first tag's header (13 + 5), so the tag starts
    // during the second push.
    cutReader.push(reinterpret_cast<const std::uint8_t*>(cutBytes.data()), 13 + 5, cutHandler);
    cutReader.push(reinterpret_cast<const std::uint8_t*>(cutBytes.data()) + 18, cutBytes.size() - 18, cutHandler);
    // 111 is the 11-byte header plus the 100 body bytes of the cut tag; the 13 bytes of the file
    // head are not counted.
    EXPECT_EQ(cutReader.finish(cutHandler), 111u);
    EXPECT_EQ(cutHandler.cut, 1);
}

TEST(TagReader, EndOfStreamKeepsAWholeTagAndDropsACutOne)
{
    FlvStream stream;
    stream.tags = {tag(9, 0, "one")};
    const std::string whole = writeTag(tag(8, 10, "two"));
    struct Case {
        std::string tail;
        std::size_t tags;
        std::size_t cut;
    };
    // The "two" tag is 11 + 3 + 4 = 18 bytes long. A stream short by 2 still has its header and
    // body, so the tag is kept and nothing is cut; otherwise finish returns the bytes of the
    // unfinished tag.
    const Case cases[] = {
        {whole.substr(0, whole.size() - 2), 2, 0},  // only the trailing size is short
        {whole.substr(0, 13), 1, 13},               // cut inside the data
        {whole.substr(0, 5), 1, 5},                 // cut inside the header
    };
    for (const Case& c : cases) {
        flv::TagReader reader;
        Collected out;
        const std::string bytes = writeFlv(stream) + c.tail;
        reader.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
        EXPECT_EQ(reader.finish(out), c.cut);
        EXPECT_EQ(out.tags.size(), c.tags);
    }
}

TEST(Amf, HostileValuesAreRejectedWithoutHarm)
{
    std::string deep;
    // Each unit is an AMF0 strict array marker with a count of one. Nesting it 100000 deep checks
    // that decodeAmf gives up instead of recursing without bound.
    for (int i = 0; i < 100000; ++i)
        deep += "\x0A\x00\x00\x00\x01";  // an array in an array in an array ...
    const std::string cases[] = {
        deep,
        std::string("\x0A\xFF\xFF\xFF\xFF\x00", 6),              // a count with no elements behind it
        std::string("\x02\x00\x10" "abc", 6),                     // a string longer than the data
        std::string("\x03\x00\x01k\x00\x00\x00\x00\x00\x00\x00\x00\x00", 13),  // an object with no end
        std::string("\x08\x00\x00\x00\x01", 5),                  // an array that stops
        std::string("\x0B\x00\x00", 3),                           // a date cut short
        std::string("\x07", 1),                                   // a reference: not in a script tag
    };
    for (const std::string& bytes : cases) {
        std::size_t pos = 0;
        flv::AmfValue value;
        // Only the false result is checked; pos and value are left unexamined after a failure.
        EXPECT_FALSE(flv::decodeAmf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), pos, value));
    }
}

TEST(FileHead, HasExactlyItsSizeAndReadsBack)
{
    const std::size_t capacity = 50;
    // The metadata body is built to this fixed size for any keyframe index that fits within the
    // capacity.
    const std::size_t size = flv::metadataBodySize(capacity);
    flv::HeadInfo info;
    info.hasVideo = true;
    info.width = 1920;
    info.height = 1080;
    flv::HeadStats stats;
    stats.durationMs = 12345;
    std::vector<flv::KeyframeEntry> index;
    for (std::uint32_t i = 0; i <= capacity; ++i) {
        SCOPED_TRACE(i);
        // On pass i the index holds i entries, since the entry for this pass is added only after
        // the checks.
        const std::string body = flv::buildMetadataBody(info, stats, index, size);
        if (i == capacity + 1) {
            EXPECT_EQ(body, "");  // more than the room
            break;
        }
        ASSERT_EQ(body.size(), size);
        flv::ScriptData script;
        ASSERT_TRUE(flv::decodeScript(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), script));
        EXPECT_EQ(script.name, "onMetaData");
        // durationMs 12345 is written as seconds, 12.345.
        EXPECT_EQ(script.value.numberOf("duration"), 12.345);
        EXPECT_EQ(script.value.numberOf("width"), 1920);
        const flv::AmfValue* keyframes = script.value.member("keyframes");
        ASSERT_NE(keyframes, nullptr);
        ASSERT_EQ(keyframes->member("filepositions")->items.size(), i);
        if (i > 0) {
            // The entry pushed on the previous pass was {40·(i−1), 1000·i}, so the last file
            // position is 1000·i.
            EXPECT_EQ(keyframes->member("filepositions")->items.back().number, 1000.0 * i);
        }
        // The second field is the file position, as the filepositions check above confirms.
        index.push_back({i * 40, 1000ull * (i + 1)});
        // An audio-only head is smaller and fits all the same.
        EXPECT_EQ(flv::buildMetadataBody(flv::HeadInfo(), stats, index, size).size(), size);
    }
}

// Picture sizes read from what ffmpeg's encoders write, including sizes that are not a
// multiple of the coding block (the configuration crops them).
TEST(CodecConfig, PictureSizesOfRealEncoderOutput)
{
    struct Case {
        bool hevc;
        int width;
        int height;
    };
    // The 426x238 sizes are not multiples of 16, so the decoder only recovers them by applying the
    // cropping in the configuration record.
    for (const Case& c : {Case{false, 320, 240}, Case{false, 426, 238}, Case{true, 320, 240}, Case{true, 426, 238}}) {
        SCOPED_TRACE(std::string(c.hevc ? "hevc " : "avc ") + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::string error;
        std::string config;
        if (c.hevc) {
            const std::string path = makeHevcStream(mediaFolder(), c.width, c.height, 1, error);
            ASSERT_FALSE(path.empty()) << error;
            config = hevcTags(readWholeFile(path), 25, false).front().data;
        } else {
            const std::string path = makeAvcClip(mediaFolder(), c.width, c.height, 1, error);
            ASSERT_FALSE(path.empty()) << error;
            FlvStream stream;
            ASSERT_TRUE(parseFlv(readWholeFile(path), stream));
            for (const FlvTag& t : stream.tags) {
                if (t.isVideo() && t.isConfig())
                    config = t.data;
            }
        }
        ASSERT_GT(config.size(), 5u);
        flv::PictureSize size;
        // The first five bytes of the video tag body come before the configuration record, so both
        // the pointer and the length skip them.
        const auto* record = reinterpret_cast<const std::uint8_t*>(config.data()) + 5;
        const bool ok = c.hevc ? flv::hevcPictureSize(record, config.size() - 5, size)
                               : flv::avcPictureSize(record, config.size() - 5, size);
        ASSERT_TRUE(ok);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        // Every shorter record fails cleanly.
        for (std::size_t n = 0; n + 5 < config.size(); ++n) {
            flv::PictureSize ignored;
            c.hevc ? flv::hevcPictureSize(record, n, ignored) : flv::avcPictureSize(record, n, ignored);
        }
    }
}

// Records that are broken inside a parameter set fail without undefined behaviour (the
// sanitizer build runs these).
TEST(CodecConfig, BrokenParameterSetsFail)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> record;
    };
    const Case cases[] = {
        // High profile, a scaling list whose first step is 2^31 - 1: the sum overflowed.
        {"avc scaling step beyond any range",
         {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x17, 0x67, 0x64, 0x00, 0x1F, 0xAD, 0x80,
          0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flv::PictureSize size;
        // The overflowing scaling step must end in a false result rather than a size.
        EXPECT_FALSE(flv::avcPictureSize(c.record.data(), c.record.size(), size));
    }
}

} // namespace
} // namespace qingtong
