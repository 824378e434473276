#pragma once

#include <cstddef>
#include <string_view>

namespace qingtong {

// A file of the web page, built into the program (from src/server/web).
struct WebAsset {
    const char* path;          // "/index.html"
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

// The asset served at `path`; null when there is none.
const WebAsset* findWebAsset(std::string_view path);

} // namespace qingtong
