# Writes a C++ source with the GBK mapping of src/codec/data/gbk-to-unicode.txt as an array of
# runs (see gbkTable.h).
#   cmake -DINPUT=gbk-to-unicode.txt -DOUTPUT=gbkTable.cpp -P GbkTable.cmake
file(STRINGS "${INPUT}" _runs REGEX "^[0-9A-F]+ [0-9A-F]+ [0-9]+$")
list(LENGTH _runs _count)
if(_count LESS 1000)
  message(FATAL_ERROR "${INPUT}: only ${_count} runs")
endif()
list(TRANSFORM _runs REPLACE "^([0-9A-F]+) ([0-9A-F]+) ([0-9]+)$" "    {0x\\1, 0x\\2, \\3},")
list(JOIN _runs "\n" _body)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by GbkTable.cmake.
#include \"codec/gbkTable.h\"

namespace qingtong::codec::detail {

const GbkRun kGbkRuns[] = {
${_body}
};
const std::size_t kGbkRunCount = sizeof kGbkRuns / sizeof kGbkRuns[0];

} // namespace qingtong::codec::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
