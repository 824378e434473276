#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads an FLV byte stream incrementally, in whatever pieces the network delivers: the file
// header, then each tag. A tag that lies wholly inside one piece is handed on where it lies.
// A tag split across pieces is either gathered whole in a buffer (at most 16 MiB, the
// format's limit) or, when the handler asks for it on seeing its header and first bytes,
// handed on piece by piece as its data arrives, so that memory never holds it.
namespace qingtong::flv {

struct Tag {
    std::uint8_t type = 0;        // 8 audio, 9 video, 18 script
    std::uint32_t timestamp = 0;  // milliseconds, with the extension byte
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;       // bytes at data: all of the tag's data, or the first of it in onTagStart
    std::uint32_t fullSize = 0;   // the tag's whole data size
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

    // Bytes of a split tag's data shown in onTagStart: enough for every media header.
    static constexpr std::size_t kTagStartBytes = 16;

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void onFileHeader(std::uint8_t flags) { (void)flags; }
        virtual void onTag(const Tag& tag) = 0;
        // A tag split across pieces: its header and the first (up to kTagStartBytes) bytes of
        // its data, valid during the call. True: the rest of its data comes piece by piece
        // through onTagData (valid until push returns), then onTagEnd; false: the tag comes
        // whole through onTag.
        virtual bool onTagStart(const Tag& head)
        {
            (void)head;
            return false;
        }
        virtual void onTagData(const std::uint8_t* data, std::size_t size)
        {
            (void)data;
            (void)size;
        }
        virtual void onTagEnd() {}
        // The stream ended inside a tag taken piece by piece.
        virtual void onTagCut() {}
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
    // Bytes the tag being read still lacks before its data is whole (its trailing size not
    // counted); 0 between tags, while a header is incomplete, and once stopped.
    std::size_t tagDataMissing() const;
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
    // Offers a tag split across pieces to the handler (its header and first bytes at `head`);
    // true when the handler takes it piece by piece.
    bool offerStart(const std::uint8_t* head, Handler& handler);
    void stop(State state, const char* reason);

    State m_state = State::Header;
    std::string m_buffer;
    bool m_offered = false;          // the tag being gathered was offered and refused
    bool m_streaming = false;        // a tag's data is being handed on piece by piece
    std::size_t m_dataLeft = 0;      //  the bytes of its data still to come
    std::uint32_t m_streamSize = 0;  //  its whole data size
    std::uint8_t m_trailer[4] = {};  //  its trailing size, as it arrives
    std::size_t m_trailerHave = 0;
    std::uint64_t m_offset = 0;
    const char* m_reason = "";
};

} // namespace qingtong::flv
