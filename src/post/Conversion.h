#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "app/RecordSettings.h"
#include "post/Mp4Remux.h"

// What becomes of a finished FLV recording by the container setting, and what an
// interrupted conversion left behind.
namespace qingtong::post {

// The MP4 beside an FLV: the same name with ".mp4" for ".flv" (or appended).
std::string mp4PathFor(const std::string& flvPath);

struct ConversionOutcome {
    bool converted = false;   // an MP4 exists and was checked (made now or found complete)
    bool flvRemoved = false;
    std::string mp4Path;      // "" when none was made
    RemuxResult remux;        // how the remux went (error set on failure)
};

// Container Flv: nothing. Mp4 and Both: the FLV is remuxed to the MP4 beside it; with Mp4 the
// FLV is removed only after the MP4 is complete and checked. An MP4 that is there already
// (made before a crash that came before the FLV was removed) is checked against the FLV and
// taken when it matches, otherwise both are left alone. Paths are UTF-8.
ConversionOutcome convertFinishedFile(const std::string& flvPath, Container container, std::stop_token stop = {});

// The trace of a conversion that a stop or a crash interrupted: its partial MP4 and the FLV
// it was made from (which is never removed before the MP4 is complete).
struct ConversionLeftover {
    std::string partial;
    std::string source;       // the FLV; may be gone when it was removed by hand
    bool sourceExists = false;
};

// Every partial MP4 in `folder` and the folders below it.
std::vector<ConversionLeftover> findConversionLeftovers(const std::string& folder);

// Removes every partial MP4 in and below `folder` and gives the FLVs whose conversion is
// to be done again.
std::vector<std::string> cleanUpConversionLeftovers(const std::string& folder);

} // namespace qingtong::post
