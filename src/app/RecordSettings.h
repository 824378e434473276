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

// What happens around and after a recording: its name, its container, a command after it,
// and the clean-up of old recordings. Keys fileName, keepDays and deleteOldestBelowMegabytes
// of section "record"; the rest in section "post".
enum class Container { Flv, Mp4, Both };
enum class PostWhen { File, Broadcast };

struct PostSettings {
    Text fileName;                    // [record] fileName: a name template; "" for the usual names
    int keepDays = 0;                 // [record] keepDays: finished recordings older are deleted; 0: never
    int deleteOldestBelowMegabytes = 0;  // [record] the oldest are deleted while less is free (MiB); 0: never
    Container container = Container::Flv;  // [post] container = flv | mp4 | both
    Text command;                     // [post] command: run after each file or broadcast; "" for none
    PostWhen when = PostWhen::File;   // [post] when = file | broadcast
    bool deleteAfter = false;         // [post] deleteAfter = 真: the files go once the command succeeded
    int commandTimeoutSeconds = 4 * 3600;  // [post] timeoutSeconds: the command is ended after this
    int commandRetries = 3;           // [post] retries: further tries after a failed one

    bool operator==(const PostSettings&) const = default;
};

inline constexpr const char* kPostSection = "post";
// Largest keepDays, deleteOldestBelowMegabytes, timeoutSeconds and retries taken.
inline constexpr int kMaxPostValue = 10'000'000;

// Reads those keys of RUNDIR/Config.ini; a value that makes no sense is logged and its
// default taken. The file-name template is kept as written (its check belongs to the code
// that renders it).
PostSettings loadPostSettings(const Text& runDirectory);
// Writes every key of PostSettings, keeping the rest of Config.ini byte for byte.
bool savePostSettings(const Text& runDirectory, const PostSettings& settings);

} // namespace qingtong
