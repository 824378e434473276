#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads an FLV byte stream incrementally, in whatever pieces the network delivers: the file
// header, then each whole tag. A tag that lies wholly inside one piece is handed on where it
// lies; only a tag split across pieces is gathered in a buffer, so memory holds at most one
// tag (at most 16 MiB, the format's limit).
namespace qingtong::flv {

struct Tag {
    std::uint8_t type = 0;        // 8 audio, 9 video, 18 script
    std::uint32_t timestamp = 0;  // milliseconds, with the extension byte
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    // The data lies in the piece given to push() (valid until push returns); otherwise in the
    // reader's own buffer, valid only during the handler's call.
    bool inPlace = false;
};

class TagReader {
public:
    enum class State {
        Header,   // waiting for the file header
        Tags,     // reading tags
        NotFlv,   // the stream did not start as FLV
        Broken,   // a tag header or tag size made no sense: the stream can not be parsed on
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void onFileHeader(std::uint8_t flags) { (void)flags; }
        virtual void onTag(const Tag& tag) = 0;
    };

    // Reads `size` bytes, calling the handler for the header and each whole tag. Returns how
    // many bytes of `data` were parsed: all of them, unless the reader stopped (NotFlv or
    // Broken); then data[returned, size) together with pending() is everything from the
    // point where parsing stopped, and further calls parse nothing.
    std::size_t push(const std::uint8_t* data, std::size_t size, Handler& handler);

    // The end of the stream: a last tag whose data arrived whole but whose trailing size did
    // not is handed on. Returns the number of bytes of a cut-off tag that was left out.
    std::size_t finish(Handler& handler);

    State state() const { return m_state; }
    bool stopped() const { return m_state == State::NotFlv || m_state == State::Broken; }
    // Bytes held from earlier pieces: the start of the unit (header or tag) not yet whole.
    const std::string& pending() const { return m_buffer; }
    // Stream offset of the unit being read (where parsing stopped, once stopped).
    std::uint64_t offset() const { return m_offset; }
    // Why the reader stopped, for the log.
    const char* stopReason() const { return m_reason; }

private:
    // Size of the unit that starts `head` (at least its first bytes, `have` of them); 0 while
    // more bytes are needed to know; stops the reader when the bytes make no sense.
    std::size_t unitSize(const std::uint8_t* head, std::size_t have);
    void handleUnit(const std::uint8_t* unit, std::size_t size, bool inPlace, Handler& handler);
    void stop(State state, const char* reason);

    State m_state = State::Header;
    std::string m_buffer;
    std::uint64_t m_offset = 0;
    const char* m_reason = "";
};

} // namespace qingtong::flv
