#pragma once

#include <string>
#include <vector>

#include "app/RecordSettings.h"
#include "app/UserSettings.h"
#include "platform/Text.h"

// The after-recording settings and the settings of one user as keys and typed texts: the one
// reading of what a person typed, shared by the settings window, the web page and
// qingtong-cli, and the one place where a user's own settings are laid over Config.ini's.
// Every text here is UTF-8.
namespace qingtong::post {

// The keys of PostSettings, as Config.ini names them: fileName, keepDays,
// deleteOldestBelowMegabytes, container, command, when, deleteAfter, timeoutSeconds, retries.
const std::vector<std::string>& postSettingKeys();

// Sets one after-recording setting from its text. Choices take their names (container: flv,
// mp4, both; when: file, broadcast; deleteAfter: 真 or 假, also on/off), numbers are whole
// numbers, and a file-name template must read as one. False, with `error` in words, for an
// unknown key or a value that makes no sense; the settings are unchanged then.
bool setPostSetting(PostSettings& settings, const std::string& key, const std::string& value, std::string& error);
// The text of one setting, as setPostSetting takes it back ("" for an unknown key).
std::string postSettingText(const PostSettings& settings, const std::string& key);

// The example a face shows beside the file-name field: the name the template gives a
// recording made now by a user "主播甲" (with ".flv"), or "" with `error` when the template does
// not read. An empty template gives the usual name.
std::string fileNameExample(const std::string& templateText, std::string& error);

// The keys a user's own settings may set over Config.ini's: quality, splitMinutes,
// splitMegabytes, fileName, container, command, when, deleteAfter.
const std::vector<std::string>& userSettingKeys();
bool isUserSettingKey(const std::string& key);
// Checks a value of one of those keys; "" always passes (it removes the key).
bool checkUserSetting(const std::string& key, const std::string& value, std::string& error);
// True when the user sets any of those keys.
bool hasRecordingOverrides(const UserSettings& user);

// Config.ini's settings with the user's own laid over them; a value of the user's that does
// not read is left out (the log says so).
RecordSettings recordSettingsFor(RecordSettings base, const UserSettings& user);
PostSettings postSettingsFor(PostSettings base, const UserSettings& user);

// The settings of user `userId` (GBK) in RUNDIR/userSettings.ini; empty when it has none or
// the file can not be read. Read afresh at each call, so an edit by another program counts
// from the next recording on.
UserSettings userSettingsOf(const Text& runDirectory, const Text& userId);

} // namespace qingtong::post
