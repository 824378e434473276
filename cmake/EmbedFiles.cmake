# Writes a C++ source that holds files as byte arrays, for serving them from the binary.
#   cmake -DOUTPUT=out.cpp -DBASE=dir -DFILES="a.html;b.js" -P EmbedFiles.cmake
# Each file is served as "/" + its path relative to BASE; an entry "path@/name" is served as /name.
string(REPLACE "|" ";" FILES "${FILES}")
set(_entries "")
set(_arrays "")
set(_index 0)
foreach(_entry IN LISTS FILES)
  if(_entry MATCHES "^(.*)@/(.*)$")
    set(_file "${CMAKE_MATCH_1}")
    set(_name "${CMAKE_MATCH_2}")
  else()
    set(_file "${_entry}")
    file(RELATIVE_PATH _name "${BASE}" "${_file}")
  endif()
  file(READ "${_file}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
  get_filename_component(_ext "${_file}" LAST_EXT)
  set(_type "application/octet-stream")
  if(_ext STREQUAL ".html")
    set(_type "text/html; charset=utf-8")
  elseif(_ext STREQUAL ".js")
    set(_type "text/javascript; charset=utf-8")
  elseif(_ext STREQUAL ".css")
    set(_type "text/css; charset=utf-8")
  elseif(_ext STREQUAL ".svg")
    set(_type "image/svg+xml")
  elseif(_ext STREQUAL ".png")
    set(_type "image/png")
  endif()
  string(APPEND _arrays "const unsigned char kFile${_index}[] = {\n${_bytes}0};\n")
  string(APPEND _entries "    {\"/${_name}\", \"${_type}\", kFile${_index}, sizeof kFile${_index} - 1},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the files of src/server/web at build time; do not edit.
#include \"server/WebAssets.h\"

#include <cstring>

namespace qingtong {
namespace {

${_arrays}
const WebAsset kAssets[] = {
${_entries}};

} // namespace

const WebAsset* findWebAsset(std::string_view path)
{
    for (const WebAsset& asset : kAssets) {
        if (path == asset.path)
            return &asset;
    }
    return nullptr;
}

} // namespace qingtong
")
# Only a changed file is replaced, so the build does not recompile what did not change.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
