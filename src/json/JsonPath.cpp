/*
 * Splits a path such as a.b[2] into member-name and index segments and walks a value tree along
 * them. PathCursor::next is the tokenizer: each call resumes at the saved position and fills one
 * segment. hasSegments, readWalk and createWalk each drive a fresh cursor in a loop. readWalk only
 * looks nodes up and stops at the first missing step. createWalk turns each node on the way into
 * the container the next segment needs and adds Null members or elements, so that every step
 * exists.
 */
#include "json/JsonPath.h"

#include <limits>

#include "json/JsonNumber.h"

namespace qingtong::jsontree {

// Returns false once no further non-empty segment remains. segment.key points either into the path
// or into m_buffer, so it is valid only until the next call, which may rewrite the buffer.
bool PathCursor::next(PathSegment& segment)
{
    // The key is a slice of the path until an escape forces a copy.
    std::size_t keyStart = m_pos;
    std::size_t keyLength = 0;
    bool copied = false;
    // While the units stay contiguous in the path, the slice just lengthens. The first gap, left
    // by a skipped backslash, copies the slice into m_buffer, and all later units go there.
    // Example: for a\.b the slice a is copied at the escaped dot, and the key a.b comes from the
    // buffer.
    auto addUnit = [&](std::size_t at) {
        if (!copied && at == keyStart + keyLength) {
            ++keyLength;
            return;
        }
        if (!copied) {
            m_buffer.assign(m_path + keyStart, keyLength);
            copied = true;
        }
        m_buffer.push_back(m_path[at]);
    };
    auto keySegment = [&]() {
        segment.isIndex = false;
        segment.index = 0;
        segment.key = copied ? m_buffer.data() : m_path + keyStart;
        segment.keyLength = copied ? m_buffer.size() : keyLength;
        // An empty key reports false, so the caller skips it instead of returning it.
        return segment.keyLength > 0;
    };
    auto restart = [&](std::size_t at) {
        keyStart = at;
        keyLength = 0;
        copied = false;
    };
    while (m_pos < m_length) {
        char16_t c = m_path[m_pos];
        // Only the four path characters can be escaped. A backslash before any other unit, or as
        // the last unit, falls through and becomes an ordinary key unit.
        if (c == u'\\' && m_pos + 1 < m_length) {
            char16_t d = m_path[m_pos + 1];
            if (d == u'.' || d == u'[' || d == u']' || d == u'\\') {
                // An escape at the very start of a key moves the slice start past the backslash,
                // so \.b still needs no copy.
                if (!copied && keyLength == 0)
                    keyStart = m_pos + 1;
                addUnit(m_pos + 1);
                m_pos += 2;
                continue;
            }
        }
        if (c == u'.' || c == u'[') {
            // Remembered so that a later ] knows where its index text begins.
            if (c == u'[')
                m_lastBracket = static_cast<std::ptrdiff_t>(m_pos);
            ++m_pos;
            if (keySegment())
                return true;
            // A leading separator, a doubled dot or a dot right after ] gives an empty key, which
            // is skipped here.
            restart(m_pos);
            continue;
        }
        // The units between [ and ] were also gathered as key units, and returning an index
        // discards them. A ] with no earlier [ is kept as a key unit below.
        if (c == u']' && m_lastBracket >= 0) {
            std::size_t from = static_cast<std::size_t>(m_lastBracket) + 1;
            std::size_t count = m_pos - from;
            // [] yields -1, which createWalk reads as one past the last element. Values outside
            // the int range of segment.index are clamped to its limits.
            std::int64_t index = count == 0 ? -1 : jsonnumber::readInteger(m_path + from, count);
            if (index > std::numeric_limits<int>::max())
                index = std::numeric_limits<int>::max();
            if (index < std::numeric_limits<int>::min())
                index = std::numeric_limits<int>::min();
            ++m_pos;
            segment.isIndex = true;
            segment.index = static_cast<int>(index);
            segment.key = nullptr;
            segment.keyLength = 0;
            return true;
        }
        if (!copied && keyLength == 0)
            keyStart = m_pos;
        addUnit(m_pos);
        ++m_pos;
    }
    // A pending key at the end of the path is the last segment. A trailing separator leaves an
    // empty key and ends the walk.
    return keySegment();
}

// A path made only of separators yields no segment.
bool hasSegments(const char16_t* path, std::size_t length)
{
    PathCursor cursor(path, length);
    PathSegment segment;
    return cursor.next(segment);
}

// Returns start for a path without segments, and nullptr as soon as a member or element is
// missing. A negative index never matches.
ValueNode* readWalk(ValueNode* start, const char16_t* path, std::size_t length)
{
    ValueNode* node = start;
    if (!node)
        return nullptr;
    PathCursor cursor(path, length);
    PathSegment segment;
    while (node && cursor.next(segment)) {
        if (segment.isIndex)
            node = childAt(node, segment.index);
        else
            node = findMember(node, segment.key, segment.keyLength);
    }
    return node;
}

// Returns nullptr when an allocation fails, and nodes created before the failure stay in the tree.
ValueNode* createWalk(ValueNode* start, const char16_t* path, std::size_t length)
{
    ValueNode* node = start;
    if (!node)
        return nullptr;
    PathCursor cursor(path, length);
    PathSegment segment;
    bool first = true;
    while (cursor.next(segment)) {
        if (!segment.isIndex) {
            // A scalar or array on the way is replaced by an empty object, and its old value is
            // freed.
            if (node->type != JsonObject)
                makeObject(node);
            ValueNode* child = findMember(node, segment.key, segment.keyLength);
            if (!child) {
                child = newNode(node->heap, JsonNull);
                if (!setMember(node, segment.key, segment.keyLength, child)) {
                    // A failed setMember leaves the new node unlinked, so it is freed here.
                    freeNode(child);
                    return nullptr;
                }
            }
            node = child;
        } else {
            if (first && node->type != JsonArray)
                makeArray(node);
            // A negative index, as from [], means one past the last child, that is, append.
            std::int64_t index = segment.index < 0 ? childCount(node) : segment.index;
            if (node->type != JsonArray)
                makeArray(node);
            // Pads with Null elements up to index. Example: an array of 2 and [4] appends nodes at
            // 2, 3 and 4, and the last one becomes the current node.
            while (childCount(node) <= index) {
                ValueNode* filler = newNode(node->heap, JsonNull);
                if (!appendElement(node, filler)) {
                    freeNode(filler);
                    return nullptr;
                }
            }
            node = childAt(node, index);
        }
        first = false;
    }
    return node;
}

} // namespace qingtong::jsontree
