/*
 * Turns the controller's figures for running recordings into JSON texts, one object per recording,
 * collected by row for the API and the event stream.
 */
#include "server/RecordingJson.h"

#include "json/JsonOut.h"

namespace qingtong {

std::string figuresJson(const RecordingFigures& figures)
{
    JsonOut out;
    out.beginObject()
        .key("bytes").value(figures.bytes)
        .key("seconds").value(figures.seconds)
        .key("started").value(static_cast<std::int64_t>(figures.started));
    // The bitrate is known for any stream; media time only while the stream reads as FLV.
    if (figures.media) {
        // bitrateKbps is written whenever media figures exist; mediaSeconds and speedRatio only
        // when a timeline is present.
        out.key("bitrateKbps").value(figures.media->bitrateKbps);
        if (figures.media->timeline)
            out.key("mediaSeconds").value(static_cast<double>(figures.media->mediaMs) / 1000.0)
                .key("speedRatio").value(figures.media->speedRatio);
    }
    out.endObject();
    return out.take();
}

std::map<RowId, std::string> recordingsJson(const MonitorController& controller)
{
    std::map<RowId, std::string> out;
    // operator[] overwrites, so if two entries had the same row, the later one would be kept.
    for (const RecordingFigures& f : controller.runningRecordingFigures())
        out[f.row] = figuresJson(f);
    return out;
}

} // namespace qingtong
