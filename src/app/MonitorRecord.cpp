/*
 * Reports which fields differ between two monitor records as a bit set of RecordField flags. Each
 * comparison ORs in one flag, and two pairs of members share a flag.
 */
#include "app/MonitorRecord.h"

namespace qingtong {

RecordFields changedFields(const MonitorRecord& before, const MonitorRecord& after)
{
    RecordFields fields = 0;
    const auto mark = [&fields](bool differs, RecordField field) {
        if (differs)
            fields |= field;
    };
    mark(before.nickname != after.nickname, FieldNickname);
    mark(before.account != after.account, FieldAccount);
    mark(before.userId != after.userId, FieldUserId);
    mark(before.live != after.live, FieldLive);
    mark(before.room != after.room, FieldRoom);
    mark(before.stream != after.stream || before.roomQueryFailed != after.roomQueryFailed, FieldStream);
    mark(before.recording != after.recording, FieldRecording);
    // The size state and its byte count share FieldSize. If only bytes differs, the result is 1u
    // << 7 = 128; equal records give 0.
    mark(before.size != after.size || before.bytes != after.bytes, FieldSize);
    mark(before.recordingId != after.recordingId, FieldRecordingId);
    mark(before.downloadId != after.downloadId, FieldDownloadId);
    mark(before.filePath != after.filePath, FieldFilePath);
    mark(before.figures != after.figures, FieldFigures);
    mark(before.comments != after.comments, FieldComments);
    return fields;
}

} // namespace qingtong
