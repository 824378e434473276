#include "flv/FlvFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flv/Amf.h"
#include "flv/ByteOrder.h"
#include "flv/FlvTags.h"

namespace qingtong::flv {

namespace {

constexpr std::string_view kPaddingKey = "padding";
// The padding member: its name, the strict-array type and its count.
constexpr std::size_t kPaddingOverhead = 2 + kPaddingKey.size() + 1 + 4;
// Room for field values that grow in length (none do today: numbers and booleans are fixed).
constexpr std::size_t kSlack = 64;

void putTagHeader(std::string& out, std::uint8_t type, std::uint32_t timestamp, std::size_t size)
{
    out += static_cast<char>(type);
    putU24(out, static_cast<std::uint32_t>(size));
    putU24(out, timestamp & 0xFFFFFF);
    out += static_cast<char>(timestamp >> 24);
    putU24(out, 0);
}

// "onMetaData" and the ECMA array up to (not including) the padding and the end marker.
std::string metadataWithoutPadding(const HeadInfo& info, const HeadStats& stats,
                                   const std::vector<KeyframeEntry>& index)
{
    std::string members;
    std::uint32_t count = 0;
    const auto number = [&](std::string_view key, double value) {
        putAmfKey(members, key);
        putAmfNumber(members, value);
        ++count;
    };
    const auto boolean = [&](std::string_view key, bool value) {
        putAmfKey(members, key);
        putAmfBoolean(members, value);
        ++count;
    };
    const double seconds = stats.durationMs / 1000.0;
    number("duration", seconds);
    if (info.hasVideo) {
        number("width", info.width);
        number("height", info.height);
        number("framerate", info.framerate);
        number("videocodecid", info.videoCodecId);
        number("videodatarate", seconds > 0 ? static_cast<double>(stats.videoBytes) * 8 / 1000.0 / seconds : 0);
    }
    if (info.hasAudio) {
        number("audiocodecid", info.audioCodecId);
        number("audiodatarate", seconds > 0 ? static_cast<double>(stats.audioBytes) * 8 / 1000.0 / seconds : 0);
        number("audiosamplerate", info.audioSampleRate);
        number("audiosamplesize", info.audioSampleSize);
        boolean("stereo", info.stereo);
    }
    number("filesize", static_cast<double>(stats.fileSize));
    number("lasttimestamp", stats.lastTimestamp / 1000.0);
    number("lastkeyframetimestamp", index.empty() ? 0 : index.back().timestamp / 1000.0);
    number("lastkeyframelocation", index.empty() ? 0 : static_cast<double>(index.back().position));
    boolean("hasVideo", info.hasVideo);
    boolean("hasAudio", info.hasAudio);
    boolean("hasMetadata", true);
    boolean("hasKeyframes", !index.empty());
    putAmfKey(members, "metadatacreator");
    putAmfString(members, "qingtong");
    ++count;

    putAmfKey(members, "keyframes");
    members += static_cast<char>(AmfType::Object);
    putAmfKey(members, "times");
    members += static_cast<char>(AmfType::StrictArray);
    putU32(members, static_cast<std::uint32_t>(index.size()));
    for (const KeyframeEntry& e : index)
        putAmfNumber(members, e.timestamp / 1000.0);
    putAmfKey(members, "filepositions");
    members += static_cast<char>(AmfType::StrictArray);
    putU32(members, static_cast<std::uint32_t>(index.size()));
    for (const KeyframeEntry& e : index)
        putAmfNumber(members, static_cast<double>(e.position));
    putAmfObjectEnd(members);
    ++count;

    std::string body;
    body.reserve(16 + members.size() + kPaddingOverhead + 3);
    body += static_cast<char>(AmfType::String);
    putAmfKey(body, "onMetaData");
    body += static_cast<char>(AmfType::EcmaArray);
    putU32(body, count + 1);  // and the padding
    body += members;
    return body;
}

} // namespace

std::string buildMetadataBody(const HeadInfo& info, const HeadStats& stats,
                              const std::vector<KeyframeEntry>& index, std::size_t bodySize)
{
    std::string body = metadataWithoutPadding(info, stats, index);
    const std::size_t fixed = body.size() + kPaddingOverhead + 3;
    if (fixed > bodySize)
        return {};
    const std::size_t nulls = bodySize - fixed;
    putAmfKey(body, kPaddingKey);
    body += static_cast<char>(AmfType::StrictArray);
    putU32(body, static_cast<std::uint32_t>(nulls));
    body.append(nulls, static_cast<char>(AmfType::Null));
    putAmfObjectEnd(body);
    return body;
}

std::size_t metadataBodySize(std::size_t capacity)
{
    HeadInfo all;
    all.hasVideo = true;
    all.hasAudio = true;
    const std::vector<KeyframeEntry> index(capacity);
    return metadataWithoutPadding(all, HeadStats(), index).size() + kPaddingOverhead + 3 + kSlack;
}

FlvFile::FlvFile(int fd, std::string path, std::size_t indexCapacity, std::size_t bufferSize)
    : m_fd(fd), m_path(std::move(path)), m_capacity(std::max<std::size_t>(indexCapacity, 2)),
      m_bufferSize(bufferSize)
{
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
}

FlvFile::~FlvFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint64_t FlvFile::headSize() const
{
    return m_bodySize == 0 ? 0 : kFileHeaderSize + kTagTrailerSize + kTagHeaderSize + m_bodySize + kTagTrailerSize;
}

void FlvFile::begin(const HeadInfo& info, std::string_view videoConfig, std::string_view audioConfig)
{
    m_info = info;
    m_bodySize = metadataBodySize(m_capacity);
    m_buffer.reserve(std::max<std::size_t>(m_bufferSize, headSize() + 4096));
    m_buffer.append(headSize(), '\0');  // written properly by writeHead
    if (!videoConfig.empty())
        appendTag(kTagVideo, 0, reinterpret_cast<const std::uint8_t*>(videoConfig.data()), videoConfig.size());
    if (!audioConfig.empty())
        appendTag(kTagAudio, 0, reinterpret_cast<const std::uint8_t*>(audioConfig.data()), audioConfig.size());
    HeadStats stats;
    stats.fileSize = size();
    writeHead(stats);
}

void FlvFile::appendTag(std::uint8_t type, std::uint32_t timestamp, const std::uint8_t* data, std::size_t size)
{
    putTagHeader(m_buffer, type, timestamp, size);
    m_buffer.append(reinterpret_cast<const char*>(data), size);
    putU32(m_buffer, static_cast<std::uint32_t>(size + kTagHeaderSize));
    if (m_buffer.size() >= m_bufferSize)
        flush();
}

void FlvFile::appendRaw(const std::uint8_t* data, std::size_t size)
{
    m_buffer.append(reinterpret_cast<const char*>(data), size);
    if (m_buffer.size() >= m_bufferSize)
        flush();
}

bool FlvFile::writeAt(std::uint64_t offset, const char* data, std::size_t size)
{
    if (m_fd < 0 || m_failed)
        return false;
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            m_errno = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool FlvFile::flush()
{
    if (m_buffer.empty())
        return !m_failed;
    if (!writeAt(m_flushed, m_buffer.data(), m_buffer.size()))
        return false;
    m_flushed += m_buffer.size();
    m_buffer.clear();
    return true;
}

bool FlvFile::truncateTo(std::uint64_t position)
{
    position = std::max(position, headSize());
    while (!m_index.empty() && m_index.back().position >= position)
        m_index.pop_back();
    if (position >= m_flushed) {
        if (position - m_flushed < m_buffer.size())
            m_buffer.resize(position - m_flushed);
        return !m_failed;
    }
    m_buffer.clear();
    if (m_fd < 0 || m_failed)
        return false;
    if (::ftruncate(m_fd, static_cast<off_t>(position)) != 0) {
        m_failed = true;
        m_errno = errno;
        return false;
    }
    m_flushed = position;
    return true;
}

void FlvFile::addKeyframe(std::uint32_t timestamp, std::uint64_t position)
{
    if (!m_index.empty()) {
        if (timestamp < m_index.back().timestamp || position <= m_index.back().position)
            return;
        if (timestamp - m_index.back().timestamp < m_minSpacing)
            return;
    }
    m_index.push_back({timestamp, position});
    if (m_index.size() <= m_capacity)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_index.size(); i += 2)
        m_index[kept++] = m_index[i];
    m_index.resize(kept);
    if (m_index.size() > 1) {
        const std::uint32_t span = m_index.back().timestamp - m_index.front().timestamp;
        m_minSpacing = std::max<std::uint32_t>(m_minSpacing, span / static_cast<std::uint32_t>(m_index.size() - 1));
    }
}

bool FlvFile::writeHead(const HeadStats& stats)
{
    if (m_bodySize == 0)
        return !m_failed;
    std::string head;
    head.reserve(headSize());
    head.append("FLV\x01", 4);
    head += static_cast<char>((m_info.hasAudio ? kFlagAudio : 0) | (m_info.hasVideo ? kFlagVideo : 0));
    putU32(head, kFileHeaderSize);
    putU32(head, 0);
    std::string body = buildMetadataBody(m_info, stats, m_index, m_bodySize);
    while (body.empty() && m_index.size() > 1) {
        // Cannot happen while the index stays within its capacity; thin it rather than fail.
        std::vector<KeyframeEntry> thinned;
        for (std::size_t i = 0; i < m_index.size(); i += 2)
            thinned.push_back(m_index[i]);
        m_index.swap(thinned);
        body = buildMetadataBody(m_info, stats, m_index, m_bodySize);
    }
    if (body.empty())
        return false;
    putTagHeader(head, kTagScript, 0, body.size());
    head += body;
    putU32(head, static_cast<std::uint32_t>(body.size() + kTagHeaderSize));
    // The head may still sit in the buffer (a file not flushed since it began).
    if (m_flushed == 0 && m_buffer.size() >= head.size()) {
        m_buffer.replace(0, head.size(), head);
        return !m_failed;
    }
    return writeAt(0, head.data(), head.size());
}

bool FlvFile::sync()
{
    if (m_fd < 0 || m_failed)
        return false;
    return ::fdatasync(m_fd) == 0;
}

bool FlvFile::gone() const
{
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && st.st_nlink == 0)
        return true;
    if (::stat(m_path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return st.st_dev != m_device || st.st_ino != m_inode;
}

bool FlvFile::close()
{
    flush();
    if (m_fd >= 0) {
        if (::close(m_fd) != 0 && !m_failed) {
            m_failed = true;
            m_errno = errno;
        }
        m_fd = -1;
    }
    return !m_failed;
}

} // namespace qingtong::flv
