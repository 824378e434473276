#pragma once

#include <string>

#include "platform/Text.h"

namespace qingtong {

// Names and texts of the two files in the run directory.
inline constexpr const char* kConfigFileName = "Config.ini";
inline constexpr const char* kListFileName = "userList.txt";
inline constexpr const char* kSettingsSection = "softSet";
inline constexpr const char* kDownloadFolderName = "Download";

Text configPath(const Text& runDirectory);
Text listPath(const Text& runDirectory);
// The download folder used when Config.ini names none: run directory + "/Download".
Text defaultDownloadFolder(const Text& runDirectory);

// Writes key `save` (the folder, exactly as given) and key `folder` ("真" / "假") of section
// softSet, keeping the rest of Config.ini byte for byte. False when the file could not be
// written.
bool saveSettings(const Text& runDirectory, const Text& downloadFolder, bool perAuthorFolders);

// A field as it can be stored in one line of userList.txt: CR and LF become spaces, each run
// of "-" becomes one "-", and a "-" ending the field is dropped, so neither a line break nor
// the field separator "--" can appear (or arise next to the separator).
Text listFieldText(const Text& field);

struct AppContext;
class MonitorList;

// Loads Config.ini (softSet) and userList.txt into the context; status texts as it goes.
// Unfinished copies of userList.txt that an interrupted save left behind are removed. A list
// file that can not be read as a list (a folder, unreadable, UTF-16, binary) leaves the table
// empty and stays as it is until a save has users to write: it is then kept as
// userList.txt.unreadable. Lines that are not users are logged and left out.
// `readOnly`: nothing is made or removed (no download folder, no lock, no cleaning up).
void startupLoad(AppContext& context, bool readOnly = false);

// Writes this program's own additions, changes and removals of users (since it last read or
// wrote userList.txt) into the file as it is on disk now, under the list's lock, atomically;
// users that another run of the program added or removed meanwhile are kept in the file and
// taken into the table. Lines of the file that are not users are kept in
// userList.txt.rejected when the file is rewritten. Waits for a start-up load under way to
// end first. False when the file could not be written (logged; `why` says why): the table
// keeps every user and the next save writes the same changes.
bool saveMonitorList(AppContext& context, std::string* why = nullptr);

// Takes into the table the users that another run of the program added to userList.txt or
// removed from it since this one last read or wrote the file (only a look at the file when
// nothing changed), and tries again a save that failed. The monitor calls it at every sweep.
// Does nothing before the start-up load.
void refreshMonitorList(AppContext& context);

// What the start-up load found wrong with userList.txt.
struct ListLoadReport {
    std::string problem;    // why the file could not be read as a list; "" when it could
    int rejectedLines = 0;  // lines that are not users
};
ListLoadReport listLoadReport(AppContext& context);

// The content userList.txt gets for the table: cells 1..3 of every row, as listFieldText
// stores them, one row a line ending in CR LF.
Text listFileText(const MonitorList& list);

} // namespace qingtong
