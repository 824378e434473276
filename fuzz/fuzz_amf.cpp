// Decodes the input as a script tag body and as a run of AMF values at every depth limit the
// first byte names. Besides the sanitizers' findings it checks that a decode never reports a
// position past the input and that what decodes as a value reads the same a second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "flv/Amf.h"

using namespace qingtong::flv;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool same(const AmfValue& a, const AmfValue& b)
{
    if (a.type != b.type || a.text != b.text || a.members.size() != b.members.size() || a.items.size() != b.items.size())
        return false;
    if (!(a.number == b.number) && !(a.number != a.number && b.number != b.number))
        return false;  // NaN equals NaN here
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].name != b.members[i].name || !same(a.members[i].value, b.members[i].value))
            return false;
    }
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same(a.items[i], b.items[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptData script;
    if (decodeScript(data, size, script) && script.value.type == AmfType::EcmaArray)
        (void)script.value.numberOf("width");

    if (size == 0)
        return 0;
    const int depth = data[0] % 20;
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t start = pos;
        AmfValue value;
        if (!decodeAmf(data, size, pos, value, depth))
            break;
        check(pos > start && pos <= size);
        std::size_t again = start;
        AmfValue copy;
        check(decodeAmf(data, size, again, copy, depth) && again == pos && same(value, copy));
        const AmfValue moved = std::move(copy);
        check(same(value, moved));
    }
    return 0;
}
