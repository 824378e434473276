/*
 * A bump allocator for the records of one JSON tree. carve cuts blocks in order from chunks whose
 * default size doubles up to a cap; allocateLarge gives each block its own malloc allocation with
 * a header on a doubly linked list; release puts small blocks on per-size free lists and frees
 * large ones at once. Chunks of a destroyed heap go to one process-wide cache that later heaps
 * draw from, so memory stays warm between documents.
 */
#include "json/JsonHeap.h"

#include <cstdlib>
#include <mutex>

namespace qingtong {

namespace {

// Only the default size of the next chunk stops doubling once it reaches this; a single request
// larger than it still gets a chunk large enough for it.
constexpr std::size_t kMaxChunk = std::size_t(1) << 20;
// Total bytes the cache may hold; a chunk that would take it past this is refused and its heap
// frees it.
constexpr std::size_t kCacheLimit = std::size_t(32) << 20;
// Rounds n up to a multiple of a, e.g. alignUp(20, 16) = 32.
constexpr std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// Chunks of destroyed heaps, kept warm for the next document. One cache for the process
// rather than one per thread: an object with a destructor in thread-local storage is not
// safe at thread exit with every threads library (mingw's winpthread corrupts the heap).
struct ChunkCache {
    std::mutex mutex;
    JsonHeap::Chunk* chunks = nullptr;
    std::size_t bytes = 0;

    JsonHeap::Chunk* take(std::size_t atLeast)
    {
        std::lock_guard lock(mutex);
        // Walking through the link pointers lets a match be unlinked the same way at the head or
        // inside the list. The first chunk big enough is taken, which may be far larger than
        // asked.
        for (JsonHeap::Chunk** link = &chunks; *link; link = &(*link)->next) {
            if ((*link)->size >= atLeast) {
                JsonHeap::Chunk* chunk = *link;
                *link = chunk->next;
                bytes -= chunk->size;
                return chunk;
            }
        }
        return nullptr;
    }

    bool keep(JsonHeap::Chunk* chunk)
    {
        std::lock_guard lock(mutex);
        if (bytes + chunk->size > kCacheLimit)
            return false;
        chunk->next = chunks;
        chunks = chunk;
        bytes += chunk->size;
        return true;
    }
};

// Never destroyed: heaps may still end while static objects are destroyed at exit.
ChunkCache& chunkCache()
{
    static ChunkCache* const cache = new ChunkCache;
    return *cache;
}

} // namespace

// Small-block chunks go back to the cache when it has room; large blocks are not cached and are
// freed.
JsonHeap::~JsonHeap()
{
    while (m_chunks) {
        Chunk* next = m_chunks->next;
        if (!chunkCache().keep(m_chunks))
            std::free(m_chunks);
        m_chunks = next;
    }
    while (m_large) {
        Large* next = m_large->next;
        std::free(m_large);
        m_large = next;
    }
}

void* JsonHeap::carve(std::size_t bytes)
{
    // A block that does not fit in what is left opens a new chunk; the unused tail of the current
    // chunk is not used again.
    if (static_cast<std::size_t>(m_end - m_cursor) < bytes) {
        std::size_t header = alignUp(sizeof(Chunk), kGranule);
        std::size_t size = m_nextChunk;
        // Example: m_nextChunk 4096, header 32, request 10000: the size doubles 4096, 8192, 16384,
        // and 16384 is used.
        while (size < header + bytes)
            size *= 2;
        // A cached chunk is taken when it holds the header plus the request, and its own size
        // replaces the computed one.
        Chunk* chunk = chunkCache().take(header + bytes);
        if (chunk) {
            size = chunk->size;
        } else {
            chunk = static_cast<Chunk*>(std::malloc(size));
            if (!chunk)
                return nullptr;
            chunk->size = size;
        }
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_reserved += size;
        m_cursor = reinterpret_cast<char*>(chunk) + header;
        m_end = reinterpret_cast<char*>(chunk) + size;
        if (m_nextChunk < kMaxChunk)
            m_nextChunk *= 2;
    }
    void* block = m_cursor;
    m_cursor += bytes;
    return block;
}

void* JsonHeap::allocateLarge(std::size_t bytes)
{
    auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + bytes));
    if (!large)
        return nullptr;
    large->prev = nullptr;
    large->next = m_large;
    large->size = bytes;
    if (m_large)
        m_large->prev = large;
    m_large = large;
    m_reserved += sizeof(Large) + bytes;
    // The caller gets the bytes right after the header; release finds the header by stepping back
    // one Large.
    return large + 1;
}

void JsonHeap::release(void* block, std::size_t bytes)
{
    if (!block)
        return;
    if (bytes == 0)
        bytes = 1;
    // The size class is the granule count rounded up: with a granule of 16, 40 bytes is class 3.
    // The kind of block is decided from bytes alone, so release must be given the size the block
    // was allocated with.
    std::size_t cls = (bytes + kGranule - 1) / kGranule;
    if (cls <= kClasses) {
        auto* free = static_cast<FreeBlock*>(block);
        free->next = m_free[cls];
        m_free[cls] = free;
        return;
    }
    Large* large = static_cast<Large*>(block) - 1;
    if (large->prev)
        large->prev->next = large->next;
    else
        m_large = large->next;
    if (large->next)
        large->next->prev = large->prev;
    // Only large blocks lower m_reserved; small blocks stay counted until the heap is destroyed.
    m_reserved -= sizeof(Large) + large->size;
    std::free(large);
}

} // namespace qingtong
