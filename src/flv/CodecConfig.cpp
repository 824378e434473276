/*
 * Takes the picture size from the first usable sequence parameter set in an AVC or HEVC
 * configuration record, and the sample rate and channels from an AAC AudioSpecificConfig. The
 * record walkers split a record into 16-bit-length-prefixed units with takeUnit. Each SPS is
 * unescaped to its raw payload and read field by field through BitReader, skipping what comes
 * before the size and cropping window. A truncated payload is noticed once, through the overrun
 * flag, after the size fields are read, and sizes outside 1..16384 are rejected.
 */
#include "flv/CodecConfig.h"

#include <vector>

#include "flv/ByteOrder.h"

namespace qingtong::flv {

namespace {

// Reads bits of a NAL unit's payload, most significant first. Reading past the end gives
// zeros and sets `overrun`, so a truncated unit fails once at the end instead of at every read.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint32_t bits(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }
    std::uint32_t bit()
    {
        // m_pos counts bits, so the data ends at bit m_size * 8.
        if (m_pos >= m_size * 8) {
            m_overrun = true;
            return 0;
        }
        // Bit m_pos lies in byte m_pos / 8, counted from that byte's most significant bit.
        const std::uint32_t b = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return b;
    }
    void skip(std::size_t count)
    {
        m_pos += count;
        if (m_pos > m_size * 8)
            m_overrun = true;
    }
    // Unsigned Exp-Golomb code; values beyond 32 bits count as an overrun.
    std::uint32_t ue()
    {
        // Counts leading zeros, then reads that many more bits: 00101 has two zeros, then 01,
        // giving (4 - 1) + 1 = 4.
        int zeros = 0;
        while (bit() == 0) {
            // More than 31 zeros would shift past 32 bits; a run of zeros out to the end of the
            // data also stops here, rather than looping on the zeros returned after overrun.
            if (++zeros > 31 || m_overrun) {
                m_overrun = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    std::int32_t se()
    {
        const std::uint32_t v = ue();
        // Maps codes 1, 2, 3, 4 to 1, -1, 2, -2; 0 stays 0.
        return (v & 1) ? static_cast<std::int32_t>((v + 1) / 2) : -static_cast<std::int32_t>(v / 2);
    }
    bool overrun() const { return m_overrun; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_overrun = false;
};

// The payload of a NAL unit without its emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<std::uint8_t> unescape(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // A 3 after two or more zeros is the inserted byte; the count restarts, so 00 00 03 00 00
        // 03 drops both 3s.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// The cropping or conformance window of a sequence parameter set: left, right, top, bottom.
struct Window {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
};

// Reads the window's flag and, when it is set, its four offsets.
Window readWindow(BitReader& r)
{
    Window w;
    // When the flag is clear, all four offsets stay 0.
    if (r.bit()) {
        w.left = r.ue();
        w.right = r.ue();
        w.top = r.ue();
        w.bottom = r.ue();
    }
    return w;
}

bool plausible(const PictureSize& size)
{
    return size.width > 0 && size.height > 0 && size.width <= 16384 && size.height <= 16384;
}

// A scale step lies in -128..127; anything else is a broken parameter set (and would
// overflow the sum), so it fails the set.
bool skipScalingList(BitReader& r, int count)
{
    // Both start at 8, as the scaling-list syntax sets them; once next reaches 0, the remaining
    // entries read no bits.
    int last = 8;
    int next = 8;
    for (int j = 0; j < count && !r.overrun(); ++j) {
        if (next != 0) {
            const std::int32_t delta = r.se();
            if (delta < -128 || delta > 127)
                return false;
            // Wrapped into 0..255: last 8 with delta -8 gives 0, which ends the reading.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

bool avcSpsSize(const std::uint8_t* nal, std::size_t size, PictureSize& out)
{
    // The low five bits of the header byte are the NAL type; 7 is a sequence parameter set.
    if (size < 4 || (nal[0] & 0x1F) != 7)
        return false;
    // The one header byte is left out of the payload before unescaping.
    const std::vector<std::uint8_t> rbsp = unescape(nal + 1, size - 1);
    BitReader r(rbsp.data(), rbsp.size());
    const std::uint32_t profile = r.bits(8);
    r.skip(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    std::uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    // Only these profiles carry chroma format, bit depths and scaling lists; for the rest, chroma
    // stays 1 (4:2:0).
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        chromaFormat = r.ue();
        if (chromaFormat == 3)
            separatePlanes = r.bit();
        r.ue();  // bit depth luma
        r.ue();  // bit depth chroma
        r.bit(); // qpprime_y_zero_transform_bypass
        if (r.bit()) {
            // Eight lists, or twelve for 4:4:4; the first six are 4x4 (16 entries) and the rest
            // 8x8 (64).
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && !r.overrun(); ++i) {
                if (r.bit() && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
        break;
    default:
        break;
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t pocType = r.ue();
    // Only picture order count types 0 and 1 have fields here; type 1's cycle loop stops at an
    // overrun, so a huge count cannot spin over zeros.
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        for (std::uint32_t i = 0; i < cycle && !r.overrun(); ++i)
            r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_allowed
    const std::uint32_t widthMbs = r.ue() + 1;
    // Counted in map units, which are field rows when frames are not coded whole; hence the factor
    // (2 - frameMbsOnly) below.
    const std::uint32_t heightUnits = r.ue() + 1;
    const std::uint32_t frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit();  // mb_adaptive_frame_field
    r.bit();      // direct_8x8_inference
    const Window crop = readWindow(r);
    // Both checks wait until all fields are read; 1024 macroblocks is 16384 samples, the most
    // plausible() accepts.
    if (r.overrun() || widthMbs > 1024 || heightUnits > 1024)
        return false;
    std::uint32_t unitX = 1;
    // Crop offsets count in chroma samples: 2 by 2 for progressive 4:2:0, 1 horizontally for 4:4:4
    // or separate planes, and the vertical unit doubles for field coding.
    std::uint32_t unitY = 2 - frameMbsOnly;
    if (chromaFormat != 0 && !separatePlanes) {
        unitX = chromaFormat == 3 ? 1 : 2;
        unitY *= chromaFormat == 1 ? 2 : 1;
    }
    // Example: progressive 1920x1080 4:2:0 codes 120 by 68 macroblocks with bottom crop 4, giving
    // 1920 and 68 * 16 - 4 * 2 = 1080.
    const long width = long(widthMbs) * 16 - long(crop.left + crop.right) * unitX;
    const long height = long(2 - frameMbsOnly) * heightUnits * 16 - long(crop.top + crop.bottom) * unitY;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    return plausible(out);
}

void skipProfileTierLevel(BitReader& r, std::uint32_t maxSubLayersMinus1)
{
    // Profile space, tier and profile idc in 8 bits, 32 compatibility flags, 48 bits of constraint
    // flags and 8 of level.
    r.skip(8 + 32 + 48 + 8);  // general profile, compatibility flags, constraint flags, level
    std::uint32_t profilePresent[8] = {};
    std::uint32_t levelPresent[8] = {};
    // The caller caps maxSubLayersMinus1 at 6, so the eight-entry arrays stay in range.
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.bit();
        levelPresent[i] = r.bit();
    }
    if (maxSubLayersMinus1 > 0) {
        // With any sub-layers, the flag pairs are padded out to eight pairs with 2 reserved bits
        // each.
        for (std::uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            r.skip(2);
    }
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // 88 bits of sub-layer profile fields and 8 of sub-layer level.
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
}

bool hevcSpsSize(const std::uint8_t* nal, std::size_t size, PictureSize& out)
{
    // The NAL type is bits 1 to 6 of the first header byte, and 33 is a sequence parameter set;
    // HEVC headers are two bytes, both left out before unescaping.
    if (size < 4 || ((nal[0] >> 1) & 0x3F) != 33)
        return false;
    const std::vector<std::uint8_t> rbsp = unescape(nal + 2, size - 2);
    BitReader r(rbsp.data(), rbsp.size());
    r.skip(4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = r.bits(3);
    r.bit();    // temporal_id_nesting
    if (maxSubLayersMinus1 > 6)
        return false;
    skipProfileTierLevel(r, maxSubLayersMinus1);
    r.ue();  // sps_seq_parameter_set_id
    const std::uint32_t chromaFormat = r.ue();
    bool separatePlanes = false;
    if (chromaFormat == 3)
        separatePlanes = r.bit();
    // Already in luma samples, unlike AVC's macroblock counts.
    const std::uint32_t width = r.ue();
    const std::uint32_t height = r.ue();
    const Window window = readWindow(r);
    if (r.overrun() || width > 16384 || height > 16384)
        return false;
    std::uint32_t unitX = 1;
    std::uint32_t unitY = 1;
    // Conformance offsets count in chroma units: 2 by 2 for 4:2:0, 2 by 1 for 4:2:2, otherwise 1
    // by 1; 1920x1088 4:2:0 with bottom offset 4 gives 1080.
    if (!separatePlanes && chromaFormat == 1) {
        unitX = 2;
        unitY = 2;
    } else if (!separatePlanes && chromaFormat == 2) {
        unitX = 2;
    }
    out.width = static_cast<int>(long(width) - long(window.left + window.right) * unitX);
    out.height = static_cast<int>(long(height) - long(window.top + window.bottom) * unitY);
    return plausible(out);
}

// The next unit of a configuration record (its 16-bit length, then its bytes), advancing pos
// past it; false when the record ends short.
bool takeUnit(const std::uint8_t* record, std::size_t size, std::size_t& pos, const std::uint8_t*& unit,
              std::size_t& length)
{
    // Needs pos not past size; each successful take keeps it so.
    if (size - pos < 2)
        return false;
    length = readU16(record + pos);
    pos += 2;
    if (size - pos < length)
        return false;
    unit = record + pos;
    pos += length;
    return true;
}

} // namespace

bool avcPictureSize(const std::uint8_t* record, std::size_t size, PictureSize& out)
{
    // The version byte must be 1; byte 5 holds the SPS count in its low five bits, and the first
    // unit follows at byte 6.
    if (size < 8 || record[0] != 1)
        return false;
    const std::size_t count = record[5] & 0x1F;
    std::size_t pos = 6;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* unit = nullptr;
        std::size_t length = 0;
        if (!takeUnit(record, size, pos, unit, length))
            return false;
        // A set that fails is skipped and the next one tried; a failed attempt may already have
        // written `out`.
        if (avcSpsSize(unit, length, out))
            return true;
    }
    return false;
}

bool hevcPictureSize(const std::uint8_t* record, std::size_t size, PictureSize& out)
{
    // 22 bytes of fixed fields precede the array count at byte 22.
    if (size < 23 || record[0] != 1)
        return false;
    const std::size_t arrays = record[22];
    std::size_t pos = 23;
    for (std::size_t a = 0; a < arrays; ++a) {
        if (size - pos < 3)
            return false;
        // Each array holds a byte with the NAL type in its low six bits, a 16-bit unit count, then
        // the units; arrays of other types are stepped over unit by unit.
        const int type = record[pos] & 0x3F;
        const std::size_t count = readU16(record + pos + 1);
        pos += 3;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* unit = nullptr;
            std::size_t length = 0;
            if (!takeUnit(record, size, pos, unit, length))
                return false;
            if (type == 33 && hevcSpsSize(unit, length, out))
                return true;
        }
    }
    return false;
}

bool aacSoundFormat(const std::uint8_t* config, std::size_t size, SoundFormat& out)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    // No length check is needed, since short input shows up as an overrun; example: bytes 12 10
    // read as type 2, rate index 4 (44100) and 2 channels.
    BitReader r(config, size);
    std::uint32_t objectType = r.bits(5);
    // Object type 31 escapes to 32 plus six more bits.
    if (objectType == 31)
        objectType = 32 + r.bits(6);
    const std::uint32_t rateIndex = r.bits(4);
    int rate = 0;
    // Index 15 gives the rate explicitly in 24 bits; indices 13 and 14 leave the rate at 0, which
    // fails.
    if (rateIndex == 15)
        rate = static_cast<int>(r.bits(24));
    else if (rateIndex < sizeof kRates / sizeof kRates[0])
        rate = kRates[rateIndex];
    const std::uint32_t channels = r.bits(4);
    if (r.overrun() || rate <= 0 || objectType == 0)
        return false;
    out.sampleRate = rate;
    // Channel configuration 7 means eight channels; other values pass as read, including 0.
    out.channels = channels == 7 ? 8 : static_cast<int>(channels);
    return true;
}

} // namespace qingtong::flv
