#pragma once

// All text routines, for code that uses several topics: GBK text search, split and trim;
// HTTP header, cookie, Base64 and percent-encoding text; local time.
#include "platform/gbkText.h"
#include "platform/httpText.h"
#include "platform/localTime.h"
