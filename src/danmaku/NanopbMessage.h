#pragma once

// Small C++ helpers around nanopb's C interface for the messages of push.proto: decoding into
// a struct whose texts and lists nanopb allocates (and this frees), and encoding from structs
// whose text fields point at C++ strings.

#ifndef PB_ENABLE_MALLOC
#define PB_ENABLE_MALLOC 1
#endif

#include <cstdlib>
#include <string>
#include <string_view>

#include <pb_decode.h>
#include <pb_encode.h>

#include "push.pb.h"

namespace qingtong::danmaku::nanopb {

// A decoded message; nanopb's allocations are released with it. Callback fields (payloads,
// lists of submessages) are set on message() before decode().
template <typename Message>
class Decoded {
public:
    explicit Decoded(const pb_msgdesc_t* fields) : m_fields(fields), m_message{} {}
    ~Decoded() { pb_release(m_fields, &m_message); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    // Once per object.
    bool decode(std::string_view bytes, std::string& error)
    {
        pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(bytes.data()), bytes.size());
        if (pb_decode(&stream, m_fields, &m_message))
            return true;
        error = PB_GET_ERROR(&stream);
        return false;
    }
    Message& message() { return m_message; }
    const Message* operator->() const { return &m_message; }

private:
    const pb_msgdesc_t* m_fields;
    Message m_message;
};

inline std::string textOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A text field for encoding: null (left out) when empty. The string must outlive the encode.
inline char* textField(const std::string& text)
{
    return text.empty() ? nullptr : const_cast<char*>(text.c_str());
}

// A bytes field decoded into a std::string (the last occurrence wins, as for any singular field).
inline bool readBytes(pb_istream_t* stream, const pb_field_t*, void** arg)
{
    auto* into = static_cast<std::string*>(*arg);
    into->assign(stream->bytes_left, '\0');
    return pb_read(stream, reinterpret_cast<pb_byte_t*>(into->data()), into->size());
}
inline pb_callback_t bytesIn(std::string& into)
{
    pb_callback_t callback{};
    callback.funcs.decode = &readBytes;
    callback.arg = &into;
    return callback;
}

// A bytes field encoded from a string_view, left out when empty. The view must outlive the encode.
inline bool writeBytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg)
{
    const auto* from = static_cast<const std::string_view*>(*arg);
    if (from->empty())
        return true;
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(from->data()), from->size());
}
inline pb_callback_t bytesOut(const std::string_view& from)
{
    pb_callback_t callback{};
    callback.funcs.encode = &writeBytes;
    callback.arg = const_cast<std::string_view*>(&from);
    return callback;
}

// The encoded bytes of a message; "" when it can not be encoded.
inline std::string encode(const pb_msgdesc_t* fields, const void* message)
{
    std::size_t size = 0;
    if (!pb_get_encoded_size(&size, fields, message))
        return {};
    std::string out(size, '\0');
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t*>(out.data()), out.size());
    if (!pb_encode(&stream, fields, message))
        return {};
    return out;
}

} // namespace qingtong::danmaku::nanopb
