#pragma once

#include <vector>

#include "platform/Text.h"

namespace qingtong {

// How recordings are made: section "record" of Config.ini.
struct RecordSettings {
    bool repair = true;      // "repair": 真 repairs the stream while recording; 假 keeps its bytes as they come
    int splitMinutes = 0;    // "splitMinutes": a new file at the first keyframe past this; 0: none
    int splitMegabytes = 0;  // "splitMegabytes": the same by size (MiB); 0: none
    Text quality;            // "quality": which of the room's streams; "" for the room's own address

    bool operator==(const RecordSettings&) const = default;
};

inline constexpr const char* kRecordSection = "record";
// Largest split value taken (minutes or MiB); larger values are refused.
inline constexpr int kMaxSplitValue = 1'000'000;

// The stream qualities `quality` may name, best first.
const std::vector<Text>& qualityNames();
bool isQualityName(const Text& name);

// A split value as typed: a whole number from 0 to kMaxSplitValue, blanks around it allowed.
bool parseSplitValue(const Text& text, int& value);

// Reads section "record" of RUNDIR/Config.ini. A value that makes no sense is logged and its
// default taken; a missing file or key gives the default.
RecordSettings loadRecordSettings(const Text& runDirectory);
// Writes the four keys of section "record", keeping the rest of Config.ini byte for byte.
bool saveRecordSettings(const Text& runDirectory, const RecordSettings& settings);

} // namespace qingtong
