#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MonitorRecord.h"
#include "flv/FileRotation.h"
#include "flv/FlvStage.h"

namespace qingtong {

struct RecordingSummary;

// Work that runs beside one recording (live comments, conversion, upload) and follows its
// files. Every call comes from the recording's own thread, in this order: fileOpened and
// fileClosed once for each file (a file that held no media is closed with result.bytes == 0
// after it has been removed), then recordingEnded once. An observer must not block for
// long: slow work belongs on a thread of its own.
class RecordingObserver {
public:
    virtual ~RecordingObserver() = default;
    // A new file (UTF-8 path) has been made; its first media tag is about to be written.
    virtual void fileOpened(const std::string& path, flv::FileReason reason)
    {
        (void)path;
        (void)reason;
    }
    virtual void fileClosed(const std::string& path, const flv::FileResult& result)
    {
        (void)path;
        (void)result;
    }
    // The recording is over: `end` is its row's final state, `summary` what it left behind.
    virtual void recordingEnded(RecordState end, const RecordingSummary& summary)
    {
        (void)end;
        (void)summary;
    }
};

// Makes the observers of one recording of `user` (row `row`) when it starts; may return null.
using RecordingObserverFactory =
    std::function<std::shared_ptr<RecordingObserver>(const MonitorRecord& user, RowId row)>;

using RecordingObservers = std::vector<std::shared_ptr<RecordingObserver>>;

} // namespace qingtong
