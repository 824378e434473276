#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/FakeService.h"

namespace qingtong::tools {

// One scenario file, read line by line. Words are separated by blanks; a word may be put in
// double quotes to hold blanks; "-" stands for an empty word; "#" starts a comment line.
//
//   user SECUID UID NICKNAME UNIQUEID SHORTID [live ROOMID | offline [ROOMID]]
//   shortlink CODE user SECUID          short link whose redirect points at a user's page
//   shortlink CODE room ROOMID          ... at a live room
//   shortlink CODE location TEXT        ... at any Location value
//   sharecode CODE user SECUID          share code of a home page
//   sharecode CODE room ROOMID SECUID   share code of a live room and its owner
//   sharecode CODE schema TEXT          share code translated into any schema
//   stream ROOMID URL                   stream address of a room
//   stream ROOMID flv [SECONDS [END]]   an FLV stream served by this program: endless, or
//                                       ending after SECONDS; END: ends (default), cut
//                                       (the connection breaks), stall (goes silent),
//                                       404 (refused at once)
//   stream ROOMID file PATH             an FLV file (real media, made with ffmpeg for example)
//                                       served once at the pace of its own timestamps
//   comments ROOMID EVERY_MS [TEXT]    live comments of a room on the push endpoint: one every
//                                       EVERY_MS of the stream's media time, "TEXT N @SECONDS"
//                                       (TEXT default 弹幕); every tenth with a viewer count
//   comment ROOMID SECONDS TEXT         one comment at that media time of the room's stream
//   comments ROOMID refused             the push endpoint refuses the room's connections the
//                                       way the service does (200 without upgrading)
//   fail ENDPOINT FAILURE [COUNT]       ENDPOINT: live room user sharecode shortlink any;
//                                       FAILURE: status notjson html empty slow reset truncated
//   delay MILLISECONDS                  how long a "slow" answer waits
//   at SECONDS live UID [ROOMID]        SECONDS after the start the user goes live (in a new
//   at SECONDS offline UID              room when given), or ends its broadcast
//   block MAX WINDOW SECONDS            more than MAX API requests within any WINDOW seconds
//                                       and every one is answered HTTP 444 for SECONDS
struct StreamRequest {
    std::string roomId;
    int seconds = -1;          // -1: endless
    std::string end = "ends";  // ends, cut, stall, 404
    std::string body;          // a file's bytes, served instead of the generated stream
    std::size_t bytesPerSecond = 0;   // the pace of `body`
};

// A change of a user's live state at a moment of the run.
struct LiveChange {
    int atSeconds = 0;   // after the start
    std::string uid;
    bool live = false;
    std::string roomId;  // "" keeps the user's room
};

// What the push endpoint says in a room, on the media timeline of the room's stream.
struct CommentPlan {
    std::string roomId;
    int everyMs = 0;                                  // 0: only the listed ones
    std::string text = "弹幕";
    std::vector<std::pair<int, std::string>> listed;  // media milliseconds, text
    bool refused = false;
};

struct Scenario {
    std::vector<LiveChange> schedule;         // in the order of the file
    std::vector<std::string> errors;          // "line N: ..." for every line not understood
    std::vector<StreamRequest> flvStreams;    // rooms whose stream this program serves
    std::vector<std::string> pasteLines;      // lines to try with "add", one per link and code
    std::vector<CommentPlan> comments;        // rooms with live comments
};

// Applies the scenario text to the fake; lines in error are reported and skipped.
Scenario applyScenario(const std::string& text, test::FakeService& fake);

} // namespace qingtong::tools
