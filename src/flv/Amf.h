#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// AMF0, the value encoding of FLV script tags: a decoder for what streams send (bounded in
// depth, never trusting a count it has not seen bytes for) and the few encoders the file
// head needs.
namespace qingtong::flv {

enum class AmfType : std::uint8_t {
    Number = 0,
    Boolean = 1,
    String = 2,
    Object = 3,
    Null = 5,
    Undefined = 6,
    EcmaArray = 8,
    ObjectEnd = 9,
    StrictArray = 10,
    Date = 11,
    LongString = 12,
};

struct AmfMember;

// A value holds values: its members and items are vectors of a type still incomplete here,
// which the standard allows for std::vector as long as nothing of the vector is used before
// the type is complete. The special members are therefore declared here and defaulted below
// AmfMember, so that no compiler instantiates them early (clang over libstdc++ does).
struct AmfValue {
    AmfValue();
    AmfValue(const AmfValue&);
    AmfValue(AmfValue&&) noexcept;
    AmfValue& operator=(const AmfValue&);
    AmfValue& operator=(AmfValue&&) noexcept;
    ~AmfValue();

    AmfType type = AmfType::Null;
    double number = 0;   // Number, Date (milliseconds), Boolean (0 or 1)
    std::string text;    // String, LongString
    std::vector<AmfMember> members;  // Object, EcmaArray, in order
    std::vector<AmfValue> items;     // StrictArray

    // The first member named `key` of an Object or EcmaArray; null when there is none.
    const AmfValue* member(std::string_view key) const;
    // The member as a number when it is a Number or Boolean; `fallback` otherwise.
    double numberOf(std::string_view key, double fallback = 0) const;
};

struct AmfMember {
    std::string name;
    AmfValue value;
};

inline AmfValue::AmfValue() = default;
inline AmfValue::AmfValue(const AmfValue&) = default;
inline AmfValue::AmfValue(AmfValue&&) noexcept = default;
inline AmfValue& AmfValue::operator=(const AmfValue&) = default;
inline AmfValue& AmfValue::operator=(AmfValue&&) noexcept = default;
inline AmfValue::~AmfValue() = default;

// A script tag's body: a name ("onMetaData") and one value.
struct ScriptData {
    std::string name;
    AmfValue value;
};

// Decodes one value at data[pos], advancing pos past it. False for truncated or malformed
// input and for nesting deeper than `maxDepth`.
bool decodeAmf(const std::uint8_t* data, std::size_t size, std::size_t& pos, AmfValue& out, int maxDepth = 16);
// Decodes a script tag body. Bytes after the value are ignored (files pad their heads).
bool decodeScript(const std::uint8_t* data, std::size_t size, ScriptData& out);

// Encoders, appending to `out`.
void putAmfKey(std::string& out, std::string_view key);       // a member name: length and bytes
void putAmfNumber(std::string& out, double value);            // type byte and big-endian double
void putAmfBoolean(std::string& out, bool value);
void putAmfString(std::string& out, std::string_view value);  // short string (at most 65535 bytes)
void putAmfObjectEnd(std::string& out);                       // 00 00 09

} // namespace qingtong::flv
