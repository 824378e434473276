#pragma once

#include <string>

namespace qingtong {

// What the file system says of a path (UTF-8, the system's separators), for checks that
// decide whether a folder may be used.
struct PathFacts {
    bool exists = false;
    bool isDirectory = false;     // after following links
    bool ownedByUser = false;     // by the user this program runs as
    std::string resolved;         // the path with every link and "." resolved; "" when it does not exist
};

PathFacts pathFacts(const std::string& path);

} // namespace qingtong
