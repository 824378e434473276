#pragma once

#include <map>
#include <string>

#include "monitor/MonitorController.h"

namespace qingtong {

// A running recording's figures as the API and the event stream give them.
std::string figuresJson(const RecordingFigures& figures);
// Those of every running recording, by row.
std::map<RowId, std::string> recordingsJson(const MonitorController& controller);

} // namespace qingtong
