#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonTypes.h"

namespace qingtong {

// Writes compact JSON text (UTF-8) for the notifications and the web API:
//
//     JsonOut out;
//     out.beginObject().key("event").value("live").key("bytes").value(std::uint64_t{12}).endObject();
//     send(out.str());
//
// Strings are escaped as JSON needs; bytes that are not valid UTF-8 become U+FFFD, so the
// result is always valid JSON whatever a remote text held. Commas are placed by the writer.
class JsonOut {
public:
    JsonOut& beginObject();
    JsonOut& endObject();
    JsonOut& beginArray();
    JsonOut& endArray();
    JsonOut& key(std::string_view name);

    JsonOut& value(std::string_view utf8);
    JsonOut& value(const char* utf8) { return value(std::string_view(utf8)); }
    JsonOut& value(const std::string& utf8) { return value(std::string_view(utf8)); }
    JsonOut& gbk(const Text& text);   // a GBK text, converted to UTF-8
    JsonOut& value(bool on);
    JsonOut& value(std::int64_t number);
    JsonOut& value(std::uint64_t number);
    JsonOut& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonOut& value(double number);    // non-finite numbers are written as null
    JsonOut& null();
    // JSON text made elsewhere, inserted as one value.
    JsonOut& raw(std::string_view json);

    const std::string& str() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();

    std::string m_out;
    std::vector<bool> m_first;   // per open container: no member written yet
    bool m_afterKey = false;
};

// Appends `utf8` to `out` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view utf8);

} // namespace qingtong
