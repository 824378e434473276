#pragma once

#include <utility>
#include <vector>

#include "platform/Text.h"
#include "service/QueryFailure.h"
#include "service/UserInfo.h"

// The queries of the service. Each returns what it found next to why it failed, and writes
// every failure to the log; the flag forms give what the table and the add batch have always
// used. Hosts come from serviceConfig(), time-outs from queryTimeouts(). Every query blocks
// its thread for its exchanges, may run on any thread, and shares nothing with another call.
namespace qingtong {

// --- Webcast API: the monitor --------------------------------------------------------------

struct LiveStatus {
    bool live = false;
    Text roomId;            // the room when live (may be "" if the service names none)
    QueryFailure failure;   // None for every clear answer, live or not
};
// Asks the webcast API whether the user is live.
LiveStatus queryLiveStatus(const Text& userId);
// roomId is always overwritten: the room id when the result is true, "" otherwise.
bool queryLiveStatus(const Text& userId, Text& roomId);

struct RoomInfo {
    Text streamAddress;     // "" unless the room is live
    // The room's FLV addresses by quality ("origin", "FULL_HD1", "HD1", "SD1", "SD2"), as many
    // as the answer names, best first.
    std::vector<std::pair<Text, Text>> qualities;
    UserInfo owner;         // read whenever the service answered status code "0"
    bool ownerRead = false;
    QueryFailure failure;   // None only with a stream address
};
// Fetches a live room's stream pull address and its owner.
RoomInfo queryRoomInfo(const Text& roomId);
// streamAddress is always overwritten; info is written only when the service answered
// status code "0" (also when the stream address then turns out empty).
bool queryRoomInfo(const Text& roomId, Text& streamAddress, UserInfo& info);

// --- Users: the add batch --------------------------------------------------------------------

struct UserLookup {
    UserInfo user;          // valid when the failure is None
    QueryFailure failure;
};
// The public profile of the user with this sec_uid (sent unchanged). A status code "0"
// without the profile fields is a success with those fields "".
UserLookup queryUserInfo(const Text& secUid);
bool queryUserInfo(const Text& secUid, UserInfo& info);   // info written only on success

// Finds the share code in a line, asks the app API for its app link and looks up the user
// the link names.
UserLookup translateShareCode(const Text& line);
bool translateShareCode(const Text& line, UserInfo& info);   // info written only on success

// The first run of 11 ASCII letters or digits, "" when there is none.
Text findShareCode(const Text& text);
Text urlEncode(const Text& text, bool keepUnreserved = false, bool viaUtf8 = false);

struct ResolvedLine {
    Text line;              // the line, trimmed
    UserInfo user;          // valid when the failure is None
    bool userRead = false;  // the query the line ended in read a user (also a room's owner
                            // whose room is not live, which still fails the line)
    QueryFailure failure;
};
// Turns a pasted line (a short link, a web link of a user's page, or a share message with a
// share code) into the user it names.
ResolvedLine resolveLine(const Text& line);
// On return `line` holds the trimmed line; info is written when the user was read.
bool resolveLine(Text& line, UserInfo& info);

// The address to request for a line that holds the short-link host: the link itself when
// one stands in the line (from the last "http://" or "https://" before the host to the first
// blank, tab, control or non-ASCII byte after it), else the whole line. Share messages of
// the app hold the link among other text, which as a whole can never be requested.
Text shortLinkAddress(const Text& line, const Text& shortLinkHost);

} // namespace qingtong
