#include "json/JsonDocument.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "codec/gbkCodec.h"
#include "codec/utfCodec.h"
#include "json/JsonHeap.h"
#include "json/JsonParser.h"
#include "json/ValueTree.h"

namespace qingtong {

using namespace jsontree;

JsonDocument::JsonDocument()
{
    create();
}

JsonDocument::~JsonDocument()
{
    clear();
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : JsonNode(std::exchange(other.m_node, nullptr)), m_heap(std::move(other.m_heap))
{
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept
{
    if (this != &other) {
        clear();
        m_node = std::exchange(other.m_node, nullptr);
        m_heap = std::move(other.m_heap);
    }
    return *this;
}

void JsonDocument::clear()
{
    // Every record of the tree came from the heap: releasing it frees the tree at once,
    // without walking it.
    m_heap.reset();
    m_node = nullptr;
}

bool JsonDocument::createRoot(int& error)
{
    std::unique_ptr<JsonHeap> heap(new (std::nothrow) JsonHeap());
    ValueNode* root = heap ? jsontree::newNode(heap.get(), JsonObject) : nullptr;
    if (!root) {
        error = ParseNoMemory;
        return false;
    }
    root->isRoot = 1;
    m_heap = std::move(heap); // frees the old tree
    m_node = root;
    error = ParseOk;
    return true;
}

bool JsonDocument::create()
{
    int error = 0;
    return createRoot(error);
}

bool JsonDocument::createW(const WideText& text, int mode, int& error, int& errorPos)
{
    errorPos = 0;
    if (!createRoot(error))
        return false;
    return parseW(text, mode, error, errorPos);
}

bool JsonDocument::createW(const WideText& text, int mode)
{
    int error = 0;
    int errorPos = 0;
    return createW(text, mode, error, errorPos);
}

bool JsonDocument::create(const Text& text, int mode, int& error, int& errorPos)
{
    errorPos = 0;
    if (!createRoot(error))
        return false;
    return parse(text, mode, error, errorPos);
}

bool JsonDocument::create(const Text& text, int mode)
{
    int error = 0;
    int errorPos = 0;
    return create(text, mode, error, errorPos);
}

bool JsonDocument::parseW(const WideText& text, int mode, int& error, int& errorPos)
{
    errorPos = 0;
    if (!m_node && !createRoot(error))
        return false;
    error = parseInto(m_node, text.data(), text.size(), mode, errorPos);
    return error == ParseOk;
}

bool JsonDocument::parseW(const WideText& text, int mode)
{
    int error = 0;
    int errorPos = 0;
    return parseW(text, mode, error, errorPos);
}

bool JsonDocument::parse(const Text& text, int mode, int& error, int& errorPos)
{
    WideText wide;
    try {
        wide = codec::gbkToUtf16(text);
    } catch (...) {
        wide.clear(); // could not be converted: fails as an empty text
    }
    return parseW(wide, mode, error, errorPos);
}

bool JsonDocument::parse(const Text& text, int mode)
{
    int error = 0;
    int errorPos = 0;
    return parse(text, mode, error, errorPos);
}

bool JsonDocument::parseUtf8(const Text& utf8, int mode, int& error, int& errorPos)
{
    return parseUtf8Bytes(utf8, mode, error, errorPos);
}

bool JsonDocument::parseUtf8(const std::uint8_t* utf8, std::size_t size, int mode)
{
    int error = 0;
    int errorPos = 0;
    return parseUtf8Bytes(std::string_view(reinterpret_cast<const char*>(utf8), utf8 ? size : 0), mode, error,
                          errorPos);
}

namespace {

// Buffers for the UTF-16 copy of a text being parsed, lent out one per parse and kept for the
// next. A pool shared by the threads, not a thread_local object: one with a destructor is not
// safe at thread exit with every threads library (mingw's winpthread corrupts the heap).
class ScratchText {
public:
    ScratchText()
    {
        Pool& pool = pool_();
        std::lock_guard lock(pool.mutex);
        if (!pool.spare.empty()) {
            m_text = std::move(pool.spare.back());
            pool.spare.pop_back();
        }
    }
    ~ScratchText()
    {
        Pool& pool = pool_();
        std::lock_guard lock(pool.mutex);
        if (pool.spare.size() < kKept)
            pool.spare.push_back(std::move(m_text));
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    WideText& text() { return m_text; }

private:
    static constexpr std::size_t kKept = 8;
    struct Pool {
        std::mutex mutex;
        std::vector<WideText> spare;
    };
    // Never destroyed: a parse may still end while static objects are destroyed at exit.
    static Pool& pool_()
    {
        static Pool* const pool = new Pool;
        return *pool;
    }
    WideText m_text;
};

} // namespace

bool JsonDocument::parseUtf8Bytes(std::string_view utf8, int mode, int& error, int& errorPos)
{
    // The UTF-16 copy lives in a buffer that keeps its storage between parses (up to 8 Mi
    // units), so large answers do not fault in fresh pages every time.
    ScratchText held;
    WideText& scratch = held.text();
    try {
        codec::utf8ToUtf16(utf8, scratch);
    } catch (...) {
        scratch.clear();
    }
    bool ok = parseW(scratch, mode, error, errorPos);
    // The units stay in place (not cleared) so that the next conversion only has to
    // zero-fill what goes past this text's length.
    if (scratch.capacity() > (std::size_t(8) << 20))
        WideText().swap(scratch);
    return ok;
}

bool JsonDocument::parseUtf8(const Text& utf8, int mode)
{
    int error = 0;
    int errorPos = 0;
    return parseUtf8(utf8, mode, error, errorPos);
}

std::size_t JsonDocument::reservedBytes() const
{
    return m_heap ? m_heap->reservedBytes() : 0;
}

} // namespace qingtong
