/*
 * Decodes AMF0 values from a byte buffer into AmfValue trees, and appends the few encoded forms a
 * file head needs. decodeAmf reads one type byte and dispatches on it. Object and EcmaArray go
 * through decodeMembers, which alternates readKey and a recursive decodeAmf until the 00 00 09
 * marker. StrictArray recurses once per item. Every reader advances a shared position by reference
 * only past bytes it has checked are present, and returns false at the first shortfall, leaving
 * `out` partly filled.
 */
#include "flv/Amf.h"

#include <bit>
#include <cstring>

#include "flv/ByteOrder.h"

namespace qingtong::flv {

// A linear scan in stored order, so a duplicated name yields its first occurrence; values of other
// types have no members and always give null.
const AmfValue* AmfValue::member(std::string_view key) const
{
    for (const auto& [name, value] : members) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

double AmfValue::numberOf(std::string_view key, double fallback) const
{
    const AmfValue* value = member(key);
    // The decoder stores a Boolean in `number` as 0 or 1, so it reads here like any Number.
    if (value && (value->type == AmfType::Number || value->type == AmfType::Boolean))
        return value->number;
    return fallback;
}

namespace {

bool readKey(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::string& key)
{
    // Written as `size - pos` so nothing can overflow; this needs pos not past size, which every
    // caller keeps.
    if (size - pos < 2)
        return false;
    const std::size_t length = readU16(data + pos);
    pos += 2;
    if (size - pos < length)
        return false;
    key.assign(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    return true;
}

// Members up to the end marker (an empty name followed by type 9).
bool decodeMembers(const std::uint8_t* data, std::size_t size, std::size_t& pos, AmfValue& out, int depth)
{
    for (;;) {
        // The end marker is tested before each name, so an empty object is just the three marker
        // bytes.
        if (size - pos >= 3 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 9) {
            pos += 3;
            return true;
        }
        std::string key;
        if (!readKey(data, size, pos, key))
            return false;
        AmfValue value;
        // Each member spends one level of depth: at maxDepth 1 a Number decodes, but an Object
        // with any member fails.
        if (!decodeAmf(data, size, pos, value, depth - 1))
            return false;
        out.members.push_back({std::move(key), std::move(value)});
    }
}

} // namespace

bool decodeAmf(const std::uint8_t* data, std::size_t size, std::size_t& pos, AmfValue& out, int maxDepth)
{
    if (maxDepth <= 0 || pos >= size)
        return false;
    const auto type = static_cast<AmfType>(data[pos++]);
    // Reset so that a reused AmfValue keeps no members, items or text from an earlier decode.
    out = AmfValue();
    out.type = type;
    switch (type) {
    case AmfType::Number:
        if (size - pos < 8)
            return false;
        out.number = readDouble(data + pos);
        pos += 8;
        return true;
    case AmfType::Boolean:
        if (size - pos < 1)
            return false;
        out.number = data[pos++] != 0 ? 1 : 0;
        return true;
    case AmfType::String:
        return readKey(data, size, pos, out.text);
    case AmfType::LongString: {
        if (size - pos < 4)
            return false;
        const std::size_t length = readU32(data + pos);
        pos += 4;
        if (size - pos < length)
            return false;
        out.text.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
        return true;
    }
    case AmfType::Object:
        return decodeMembers(data, size, pos, out, maxDepth);
    case AmfType::EcmaArray:
        if (size - pos < 4)
            return false;
        pos += 4;  // the count is only a hint; the end marker closes the array
        return decodeMembers(data, size, pos, out, maxDepth);
    case AmfType::StrictArray: {
        if (size - pos < 4)
            return false;
        const std::uint32_t count = readU32(data + pos);
        pos += 4;
        // Every element takes at least one byte, so a count beyond the bytes left is a lie.
        if (count > size - pos)
            return false;
        out.items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            AmfValue item;
            if (!decodeAmf(data, size, pos, item, maxDepth - 1))
                return false;
            out.items.push_back(std::move(item));
        }
        return true;
    }
    case AmfType::Date:
        if (size - pos < 10)
            return false;
        out.number = readDouble(data + pos);
        pos += 10;  // milliseconds, then a 16-bit time zone nobody uses
        return true;
    case AmfType::Null:
    case AmfType::Undefined:
        return true;
    case AmfType::ObjectEnd:
        // An end marker where a value is due, and any type byte outside the enum, falls through to
        // false.
        break;
    }
    return false;
}

bool decodeScript(const std::uint8_t* data, std::size_t size, ScriptData& out)
{
    std::size_t pos = 0;
    AmfValue name;
    if (!decodeAmf(data, size, pos, name) || (name.type != AmfType::String && name.type != AmfType::LongString))
        return false;
    out.name = std::move(name.text);
    // Reset so that a body holding only a name leaves the value as Null.
    out.value = AmfValue();
    if (pos == size)
        return true;  // a name alone
    return decodeAmf(data, size, pos, out.value);
}

void putAmfKey(std::string& out, std::string_view key)
{
    putU16(out, static_cast<std::uint16_t>(key.size()));
    out.append(key);
}

void putAmfNumber(std::string& out, double value)
{
    out += static_cast<char>(AmfType::Number);
    putU64(out, std::bit_cast<std::uint64_t>(value));
}

void putAmfBoolean(std::string& out, bool value)
{
    out += static_cast<char>(AmfType::Boolean);
    out += static_cast<char>(value ? 1 : 0);
}

void putAmfString(std::string& out, std::string_view value)
{
    out += static_cast<char>(AmfType::String);
    // Cut to 65535 bytes so the length fits its 16-bit prefix.
    putAmfKey(out, value.substr(0, 0xFFFF));
}

void putAmfObjectEnd(std::string& out)
{
    out.append("\x00\x00\x09", 3);
}

} // namespace qingtong::flv
