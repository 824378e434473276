/*
 * Splits an FLV byte stream, delivered in pieces of any size, into the file header and its tags.
 * push() loops over a piece in one of three modes: passing on the data of a tag the handler takes
 * piece by piece, completing a unit whose start was buffered in m_buffer from an earlier piece, or
 * reading units that lie wholly in the piece where they are. unitSize() tells how long the next
 * unit is, handleUnit() checks it and calls the handler, and offerStart() lets the handler take a
 * split tag piece by piece. finish() settles what is left at the end, and m_offset moves only when
 * a unit is done.
 */
#include "flv/TagReader.h"

#include <algorithm>
#include <cstring>

#include "flv/ByteOrder.h"
#include "flv/FlvTags.h"

namespace qingtong::flv {

namespace {

// A header may announce extra bytes before the first tag; more than this is not FLV.
constexpr std::uint32_t kMaxHeaderSize = 1024;

} // namespace

// Once the state is NotFlv or Broken, stopped() is true and push() parses nothing more; the reason
// is kept as a pointer, and every caller here passes a string literal.
void TagReader::stop(State state, const char* reason)
{
    m_state = state;
    m_reason = reason;
}

std::size_t TagReader::tagDataMissing() const
{
    // In the header state there is no tag, so nothing is missing.
    if (m_state != State::Tags)
        return 0;
    // A tag taken piece by piece lacks exactly the data not yet passed to onTagData.
    if (m_streaming)
        return m_dataLeft;
    // While the buffered tag header is incomplete the tag's size is not known, so 0 is reported.
    if (m_buffer.size() < kTagHeaderSize)
        return 0;
    // The data size is in the three bytes after the type; e.g. a data size of 100 with the header
    // and 4 data bytes buffered leaves 96 missing, and a buffer already reaching into the trailing
    // size leaves 0.
    const std::size_t dataEnd = kTagHeaderSize + readU24(reinterpret_cast<const std::uint8_t*>(m_buffer.data()) + 1);
    return dataEnd > m_buffer.size() ? dataEnd - m_buffer.size() : 0;
}

std::size_t TagReader::unitSize(const std::uint8_t* head, std::size_t have)
{
    // The header unit is the file header plus the first trailing size, so the first tag starts
    // right after it.
    if (m_state == State::Header) {
        // "FLV", version, flags, header size (32), then the first trailing size (32).
        const char* signature = "FLV";
        // The signature is compared on as many of its three bytes as have arrived, so a stream
        // that is not FLV is rejected at its first wrong byte.
        for (std::size_t i = 0; i < 3 && i < have; ++i) {
            if (head[i] != static_cast<std::uint8_t>(signature[i])) {
                stop(State::NotFlv, "the stream does not start with an FLV header");
                return 0;
            }
        }
        if (have < kFileHeaderSize)
            return 0;
        // The announced header size at offset 5 must lie between the basic header size and
        // kMaxHeaderSize; any extra bytes it announces become part of the header unit.
        const std::uint32_t headerSize = readU32(head + 5);
        if (headerSize < kFileHeaderSize || headerSize > kMaxHeaderSize) {
            stop(State::NotFlv, "the FLV header is not valid");
            return 0;
        }
        return headerSize + kTagTrailerSize;
    }
    if (have < kTagHeaderSize)
        return 0;
    const std::uint8_t type = head[0];
    // Only audio, video and script types are accepted; any other first byte stops the reader as
    // Broken, since no later size could be trusted.
    if (type != kTagAudio && type != kTagVideo && type != kTagScript) {
        // Reserved bits, the encryption filter, or a type no stream carries: we are lost.
        stop(State::Broken, "a tag header is not valid");
        return 0;
    }
    // A tag unit is header, data and trailing size; e.g. a data size of 1000 gives kTagHeaderSize
    // + 1000 + kTagTrailerSize bytes.
    return kTagHeaderSize + readU24(head + 1) + kTagTrailerSize;
}

void TagReader::handleUnit(const std::uint8_t* unit, std::size_t size, bool inPlace, Handler& handler)
{
    if (m_state == State::Header) {
        // Byte 4 of the file header is its flags byte; from here on the reader expects tags.
        handler.onFileHeader(unit[4]);
        m_state = State::Tags;
        m_offset += size;
        return;
    }
    // size comes from unitSize in the tag state, so it covers header and trailing size and this
    // can not go below zero.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(size - kTagHeaderSize - kTagTrailerSize);
    const std::uint32_t trailer = readU32(unit + size - kTagTrailerSize);
    // The trailing size must equal header plus data; on a mismatch the handler never sees the tag
    // and m_offset stays at its start, so offset() points at the bad tag.
    if (trailer != dataSize + kTagHeaderSize) {
        stop(State::Broken, "a tag's trailing size does not match the tag");
        return;
    }
    Tag tag;
    tag.type = unit[0];
    // The low 24 bits of the timestamp are bytes 4 to 6 and byte 7 is its top byte; e.g. 16 with
    // an extension byte of 1 gives 16,777,232 ms.
    tag.timestamp = readU24(unit + 4) | (std::uint32_t(unit[7]) << 24);
    tag.data = unit + kTagHeaderSize;
    tag.size = dataSize;
    tag.fullSize = dataSize;
    tag.inPlace = inPlace;
    handler.onTag(tag);
    m_offset += size;
}

bool TagReader::offerStart(const std::uint8_t* head, Handler& handler)
{
    const std::uint32_t dataSize = readU24(head + 1);
    Tag tag;
    tag.type = head[0];
    tag.timestamp = readU24(head + 4) | (std::uint32_t(head[7]) << 24);
    tag.data = head + kTagHeaderSize;
    // Only the first min(data size, kTagStartBytes) bytes are shown; a tag with 5 data bytes shows
    // all 5 and leaves none to stream.
    tag.size = static_cast<std::uint32_t>(std::min<std::size_t>(dataSize, kTagStartBytes));
    tag.fullSize = dataSize;
    // A refusal changes nothing here; the caller marks the tag as offered so that it is gathered
    // whole.
    if (!handler.onTagStart(tag))
        return false;
    m_streaming = true;
    m_streamSize = dataSize;
    // m_offset does not move yet; it passes the whole tag only once the trailing size is in, in
    // push() or finish().
    m_dataLeft = dataSize - tag.size;
    m_trailerHave = 0;
    return true;
}

std::size_t TagReader::push(const std::uint8_t* data, std::size_t size, Handler& handler)
{
    std::size_t pos = 0;
    // Each turn takes one unit or a stretch of one; the loop ends on a stop or when the piece is
    // used up.
    while (!stopped()) {
        if (m_streaming) {
            // The data of a tag taken piece by piece, then its trailing size.
            const std::size_t n = std::min(m_dataLeft, size - pos);
            if (n > 0) {
                // The data goes on from where it lies in this piece, without a copy.
                handler.onTagData(data + pos, n);
                pos += n;
                m_dataLeft -= n;
            }
            if (m_dataLeft > 0)
                return pos;
            // The trailing size may itself be split across pieces, so its bytes collect in
            // m_trailer.
            const std::size_t t = std::min(kTagTrailerSize - m_trailerHave, size - pos);
            std::memcpy(m_trailer + m_trailerHave, data + pos, t);
            m_trailerHave += t;
            pos += t;
            if (m_trailerHave < kTagTrailerSize)
                return pos;
            m_streaming = false;
            handler.onTagEnd();
            // The check comes after onTagEnd because the tag's data has already gone to the
            // handler in full.
            if (readU32(m_trailer) != m_streamSize + kTagHeaderSize) {
                // The tag is written; what follows is not known to be a tag.
                m_offset += kTagHeaderSize + m_streamSize;
                // Keeping the trailing size as pending() makes pending() plus the rest of the
                // piece start exactly at the new m_offset, as push() promises on a stop.
                m_buffer.assign(reinterpret_cast<const char*>(m_trailer), kTagTrailerSize);
                stop(State::Broken, "a tag's trailing size does not match the tag");
                return pos;
            }
            m_offset += kTagHeaderSize + m_streamSize + kTagTrailerSize;
            continue;
        }
        if (!m_buffer.empty()) {
            // Gather the unit that began in an earlier piece: first enough to know its size.
            std::size_t need = unitSize(reinterpret_cast<const std::uint8_t*>(m_buffer.data()), m_buffer.size());
            if (stopped())
                return pos;
            if (need == 0) {
                // Only the bytes needed to read the header are taken, so that unitSize can decide
                // before more is copied; need 0 means the buffer is shorter than that, so the
                // subtraction stays non-negative.
                const std::size_t headNeed = m_state == State::Header ? kFileHeaderSize : kTagHeaderSize;
                const std::size_t take = std::min(headNeed - m_buffer.size(), size - pos);
                m_buffer.append(reinterpret_cast<const char*>(data + pos), take);
                pos += take;
                need = unitSize(reinterpret_cast<const std::uint8_t*>(m_buffer.data()), m_buffer.size());
                if (stopped())
                    return pos;
                if (need == 0)
                    return pos;  // everything taken; the header is still incomplete
            }
            // A tag is offered once, and only when this piece too ends inside it; a tag that ends
            // in this piece is simply gathered whole.
            if (m_state == State::Tags && !m_offered && m_buffer.size() + (size - pos) < need) {
                // The tag does not end in this piece either: once its first bytes are here, the
                // handler may take it piece by piece.
                const std::size_t startNeed =
                    kTagHeaderSize + std::min<std::size_t>(need - kTagHeaderSize - kTagTrailerSize, kTagStartBytes);
                // The inner min keeps this at 0 when the buffer already holds the start.
                const std::size_t take = std::min(startNeed - std::min(startNeed, m_buffer.size()), size - pos);
                m_buffer.append(reinterpret_cast<const char*>(data + pos), take);
                pos += take;
                if (m_buffer.size() < startNeed)
                    return pos;
                // When the tag is accepted, the buffered bytes are its header and the start
                // already shown, so the buffer is emptied and the streaming branch takes the rest.
                if (offerStart(reinterpret_cast<const std::uint8_t*>(m_buffer.data()), handler)) {
                    m_buffer.clear();
                    continue;
                }
                // The flag prevents a second offer on later pieces; it is reset once the tag is
                // handled.
                m_offered = true;
            }
            // One allocation for the whole unit, however large the tag.
            m_buffer.reserve(need);
            const std::size_t take = std::min(need - m_buffer.size(), size - pos);
            m_buffer.append(reinterpret_cast<const char*>(data + pos), take);
            pos += take;
            if (m_buffer.size() < need)
                return pos;
            handleUnit(reinterpret_cast<const std::uint8_t*>(m_buffer.data()), need, false, handler);
            // On a stop the buffer keeps the bad unit, so pending() starts at m_offset as push()
            // promises.
            if (stopped())
                return pos;
            m_buffer.clear();
            m_offered = false;
            continue;
        }
        if (pos == size)
            return pos;
        // Units that lie wholly in this piece are read in place.
        const std::size_t need = unitSize(data + pos, size - pos);
        if (stopped())
            return pos;
        if (need == 0 || size - pos < need) {
            // A split tag whose header and first bytes are in this piece is offered straight from
            // it; on acceptance only those bytes are consumed and the streaming branch takes the
            // rest.
            if (need != 0 && m_state == State::Tags) {
                const std::size_t startNeed =
                    kTagHeaderSize + std::min<std::size_t>(need - kTagHeaderSize - kTagTrailerSize, kTagStartBytes);
                if (size - pos >= startNeed) {
                    if (offerStart(data + pos, handler)) {
                        pos += startNeed;
                        continue;
                    }
                    m_offered = true;
                }
            }
            // A capacity above 1 MiB left by a big tag is given back when the next unit needs less
            // than a quarter of it, or its size is not known yet; e.g. 8 MiB kept and a 100 KiB
            // unit next frees it.
            if (m_buffer.capacity() > (std::size_t(1) << 20) && need < m_buffer.capacity() / 4)
                std::string().swap(m_buffer);  // let a huge buffer of a rare big tag go
            // The rest of the piece is the start of the next unit; the whole piece counts as
            // parsed.
            m_buffer.assign(reinterpret_cast<const char*>(data + pos), size - pos);
            return size;
        }
        handleUnit(data + pos, need, true, handler);
        // A stop here leaves pos before the bad unit, so the data from pos starts where parsing
        // stopped.
        if (stopped())
            return pos;
        pos += need;
    }
    return pos;
}

std::size_t TagReader::finish(Handler& handler)
{
    // A stopped reader leaves its bytes to pending() and reports nothing cut.
    if (stopped())
        return 0;
    if (m_streaming) {
        m_streaming = false;
        // If the data is whole and only the trailing size is short, the tag is complete for the
        // handler, and m_offset moves past the bytes that came.
        if (m_dataLeft == 0) {
            // The data is whole; only (part of) the trailing size is missing.
            handler.onTagEnd();
            m_offset += kTagHeaderSize + m_streamSize + m_trailerHave;
            return 0;
        }
        handler.onTagCut();
        // The bytes of the cut tag that did arrive: e.g. a data size of 1000 with 400 still
        // missing gives kTagHeaderSize + 600; m_trailerHave is 0 here, since the trailing size
        // comes only after the data.
        return kTagHeaderSize + m_streamSize - m_dataLeft + m_trailerHave;
    }
    if (m_buffer.empty())
        return 0;
    // An incomplete file header is wholly left out.
    if (m_state == State::Header) {
        const std::size_t cut = m_buffer.size();
        m_buffer.clear();
        return cut;
    }
    const auto* unit = reinterpret_cast<const std::uint8_t*>(m_buffer.data());
    if (m_buffer.size() >= kTagHeaderSize) {
        const std::size_t dataSize = readU24(unit + 1);
        // The type was checked by unitSize once the header was buffered; the trailing size is not
        // checked, since at most part of it is here.
        if (m_buffer.size() >= kTagHeaderSize + dataSize) {
            // The data is whole; only (part of) the trailing size is missing.
            Tag tag;
            tag.type = unit[0];
            tag.timestamp = readU24(unit + 4) | (std::uint32_t(unit[7]) << 24);
            tag.data = unit + kTagHeaderSize;
            tag.size = static_cast<std::uint32_t>(dataSize);
            tag.fullSize = tag.size;
            handler.onTag(tag);
            // m_offset also covers the part of the trailing size that came.
            m_offset += m_buffer.size();
            m_buffer.clear();
            return 0;
        }
    }
    // Otherwise every buffered byte of the unit is reported as cut.
    const std::size_t cut = m_buffer.size();
    m_buffer.clear();
    return cut;
}

} // namespace qingtong::flv
