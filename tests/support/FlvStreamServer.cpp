/*
 * Serves a scripted FLV stream over loopback HTTP or HTTPS for tests. Each GET on any path except
 * the readiness probe becomes a Connection record; `handle` picks the path's script or the default
 * one. It then either answers at once (redirect, status, 404) or installs a content provider that
 * produces pieces from `makePiece` or slices of a given body. All shared state sits in `Impl`
 * behind one mutex, and one condition variable wakes waiters on any change. Stop, stall releases
 * and new or ended connections all notify it, so sleeping providers and waiting tests react
 * together.
 */
#include "support/FlvStreamServer.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "support/TestCert.h"

namespace qingtong::test {

namespace {

// Writes the low 24 bits big-endian, most significant byte first; 0x012345 gives the bytes 01 23
// 45.
void put24(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// Big-endian 32-bit value: the top byte, then the low 24 bits through put24.
void put32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 24) & 0xFF);
    put24(out, v & 0xFFFFFF);
}

// Tag layout: one type byte, 24-bit data size, the low 24 bits of the timestamp, then its top 8
// bits, a 24-bit stream id of 0, the data, and a 32-bit size of the tag just written (11 header
// bytes plus the data). A 512-byte payload therefore ends with the value 523.
void putTag(std::string& out, std::uint8_t type, std::uint32_t timestamp, const std::string& data)
{
    out += static_cast<char>(type);
    put24(out, static_cast<std::uint32_t>(data.size()));
    put24(out, timestamp & 0xFFFFFF);
    out += static_cast<char>((timestamp >> 24) & 0xFF);
    put24(out, 0);  // stream id
    out += data;
    put32(out, static_cast<std::uint32_t>(11 + data.size()));
}

// Length-prefixed string with no type byte, used for both the object keys and the metadata name.
// The length is 16 bits, so only the low 16 bits of a longer size are written.
void putAmfString(std::string& out, const std::string& s)
{
    out += static_cast<char>((s.size() >> 8) & 0xFF);
    out += static_cast<char>(s.size() & 0xFF);
    out += s;
}

// A zero type byte, then the double's raw bit pattern with the most significant byte first.
void putAmfNumber(std::string& out, double value)
{
    out += '\x00';
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8)
        out += static_cast<char>((bits >> shift) & 0xFF);
}

// Piece 0: the FLV header and the onMetaData tag. Piece i > 0: tag i (audio and video in turn).
std::string makePiece(int index, std::size_t payload, bool frozenTime = false)
{
    std::string out;
    // Piece 0 is the file header, a 32-bit zero, and one script tag at time 0 holding three
    // numbers: duration 0, width 1280 and height 720. No media tag comes before it.
    if (index == 0) {
        out.append("FLV\x01\x05\x00\x00\x00\x09", 9);
        put32(out, 0);
        std::string meta;
        meta += '\x02';
        putAmfString(meta, "onMetaData");
        meta += '\x08';
        put32(meta, 3);
        putAmfString(meta, "duration");
        putAmfNumber(meta, 0.0);
        putAmfString(meta, "width");
        putAmfNumber(meta, 1280.0);
        putAmfString(meta, "height");
        putAmfNumber(meta, 720.0);
        meta.append("\x00\x00\x09", 3);
        putTag(out, 18, 0, meta);
        return out;
    }
    // Odd indices are video and even ones are audio, so piece 1 is the first video tag and piece 2
    // the first audio tag.
    const bool video = index % 2 == 1;
    std::string data;
    data.reserve(payload);
    if (video) {
        // Video tags 1, 51, 101 and so on get 0x17 as their first byte, and every other video tag
        // gets 0x27. The same index always produces the same bytes.
        data += static_cast<char>(index % 50 == 1 ? 0x17 : 0x27);
        data += '\x01';
    } else {
        data += '\xAF';
        data += '\x01';
    }
    // A pattern that differs from tag to tag, so a lost or repeated piece shows.
    for (std::size_t i = data.size(); i < payload; ++i)
        data += static_cast<char>((index * 31 + i * 7) & 0xFF);
    // Each video/audio pair shares a time step of 40 ms: index 1 goes at 0, 2 and 3 at 40, 4 and 5
    // at 80. With frozenTime every tag carries 0.
    putTag(out, video ? 9 : 8, frozenTime ? 0 : static_cast<std::uint32_t>(index / 2 * 40), data);
    return out;
}

} // namespace

// Shared by the server's worker threads and the test thread. Every field below `mutex` is read and
// written only under it, and `changed` is notified whenever stopping, the release generation or
// the connection list moves.
struct FlvStreamServer::Impl {
    bool tls = false;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Bumped by releaseStalls. A stalled provider remembers the value it saw and wakes when it
    // differs, so a release frees only the stalls already waiting, not later ones.
    int releaseGeneration = 0;
    Script script;
    std::map<std::string, Script> pathScripts;
    // Only ever appended to, so the index a handler took stays valid for the connection's whole
    // life even as others are added.
    std::vector<Connection> connections;
    // Read per write, so switching it off mid-stream stops recording from the next piece on.
    bool keepBodies = true;

    // Waits `d` or until the server stops; false when it stops.
    bool sleepFor(std::chrono::milliseconds d)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, d, [&] { return stopping; });
        return !stopping;
    }

    // May run several times for one connection (from the provider and again from State's
    // destructor); it only sets a flag, so repeats do nothing.
    void endConnection(std::size_t index)
    {
        std::lock_guard lock(mutex);
        connections[index].ended = true;
        changed.notify_all();
    }

    // Works on a copy of the script taken under the lock, so setScript during a running stream
    // changes only later connections. Checks run in a fixed order: redirect, then status, then
    // NotFound, then a given body, then the generated stream.
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        Script s;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            auto it = pathScripts.find(request.path);
            s = it != pathScripts.end() ? it->second : script;
            // The record is made before any answer is chosen, so redirects, error statuses and
            // 404s are counted and timed like streams.
            connections.push_back({request.path, {}, false, std::chrono::steady_clock::now()});
            index = connections.size() - 1;
            changed.notify_all();
        }
        if (!s.redirectTo.empty()) {
            response.set_redirect(s.redirectTo, 302);
            endConnection(index);
            return;
        }
        if (s.status != 0) {
            response.status = s.status;
            // 204 and 304 answers must not carry a body in HTTP, so only other statuses get the
            // short text.
            if (s.status != 204 && s.status != 304)
                response.set_content("no stream here", "text/plain");
            endConnection(index);
            return;
        }
        if (s.failure == Script::Failure::NotFound) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            endConnection(index);
            return;
        }

        // A given body replaces the generated pieces and is served by serveBody, where Cut and
        // Stall are not applied.
        if (!s.body.empty()) {
            serveBody(s, index, response);
            return;
        }

        // Dropped by the server when it is done with the response, however it ended.
        struct State {
            Impl* impl = nullptr;
            std::size_t index = 0;
            int next = 0;
            std::size_t sent = 0;
            std::string pending;   // the rest of a piece not yet written
            std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
            // The server drops the provider, and with it this state, when it is done with the
            // response. The destructor thus marks the connection ended even when the client hangs
            // up between writes.
            ~State() { impl->endConnection(index); }
        };
        auto state = std::make_shared<State>();
        state->impl = this;
        state->index = index;
        auto provider = [this, s, index, state](std::size_t, httplib::DataSink& sink) -> bool {
            if (state->pending.empty()) {
                // `next` counts pieces already made, and piece 0 is the header, so tags = 3 sends
                // pieces 0 to 3. That is the same bytes makeStream(3, payload) builds.
                if (s.tags >= 0 && state->next > s.tags) {
                    sink.done();
                    endConnection(index);
                    return true;
                }
                state->pending = makePiece(state->next++, s.payload, s.frozenTime);
            }
            std::string piece = state->pending;
            const bool failing = s.failure == Script::Failure::Cut || s.failure == Script::Failure::Stall;
            // Cuts the piece at the failure point. With sent = 800, a 600-byte piece and failAfter
            // = 1000, only 200 bytes go out and 400 stay pending. With failAfter = 0 the piece
            // shrinks to nothing, so the failure comes before the first byte.
            if (failing && state->sent + piece.size() >= s.failAfter && state->sent <= s.failAfter) {
                piece.resize(s.failAfter - state->sent);
            }
            // An empty piece is not written, so the failure check below sees sent == failAfter
            // with bytes still pending.
            if (!piece.empty()) {
                if (!sink.write(piece.data(), piece.size())) {
                    endConnection(index);
                    return false;
                }
                {
                    std::lock_guard lock(mutex);
                    if (keepBodies)
                        connections[index].body += piece;
                }
                state->sent += piece.size();
                state->pending.erase(0, piece.size());
            }
            // If the failure point falls exactly on a piece end, that piece goes out whole and
            // pending is empty. The failure then fires at the start of the next piece, which is
            // cut to zero bytes.
            if (failing && state->sent == s.failAfter && !state->pending.empty()) {
                if (s.failure == Script::Failure::Cut) {
                    endConnection(index);
                    return false;
                }
                // Stall: nothing more until released or stopped (or, when the script says so,
                // until the connection is closed after stallFor).
                std::unique_lock lock(mutex);
                // Taken under the same lock that releaseStalls uses, so a release between this
                // read and the wait cannot be missed.
                const int generation = releaseGeneration;
                const auto released = [&] { return stopping || releaseGeneration != generation; };
                // When stallFor runs out without a release, the connection is marked ended and the
                // provider returns false. This closes the socket instead of writing more.
                if (s.stallFor.count() > 0) {
                    if (!changed.wait_for(lock, s.stallFor, released)) {
                        connections[index].ended = true;
                        changed.notify_all();
                        return false;
                    }
                } else {
                    changed.wait(lock, released);
                }
                if (stopping) {
                    connections[index].ended = true;
                    changed.notify_all();
                    return false;
                }
                // Puts `sent` past failAfter so neither failure condition can match again. From
                // here `sent` no longer equals the bytes written, but only the failure checks read
                // it.
                state->sent = s.failAfter + 1;  // the failure has happened; go on normally
            }
            // With steadyPace, piece n is due at begin + n × interval. At interval 40 ms, next = 5
            // and 150 ms elapsed, the pause is 50 ms; if writes fell behind it is 0 and no sleep
            // happens. Without steadyPace every tag waits a full interval.
            const auto pause = !s.steadyPace ? s.interval
                : std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::max(state->begin + s.interval * state->next - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero()));
            // Sleeps only after a whole piece has gone out, so a piece split by a short write is
            // finished without delay.
            if (state->pending.empty() && s.interval.count() > 0 && pause.count() > 0 && !sleepFor(pause)) {
                endConnection(index);
                return false;
            }
            // Returning false after stop ends the response, which lets server->stop() finish its
            // workers.
            return !stoppingNow();
        };
        // The announced length comes from makeStream, which leaves out frozenTime; timestamps do
        // not change a tag's size, so the count still matches. The offset the server passes is
        // ignored because the provider always writes in order. An endless script (tags = -1) is
        // always chunked.
        if (s.announceLength && s.tags >= 0) {
            const std::size_t length = makeStream(s.tags, s.payload).size();
            response.set_content_provider(length, "video/x-flv",
                                          [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return provider(offset, sink);
                                          });
        } else {
            response.set_chunked_content_provider("video/x-flv", provider);
        }
    }

    // Given bytes, in pieces of 16 KiB at the scripted rate.
    void serveBody(const Script& s, std::size_t index, httplib::Response& response)
    {
        // The byte count lives in a shared_ptr because the server may copy the provider lambda
        // while all copies must share one position.
        auto sent = std::make_shared<std::size_t>(0);
        const auto start = std::chrono::steady_clock::now();
        response.set_chunked_content_provider(
            "video/x-flv", [this, s, index, sent, start](std::size_t, httplib::DataSink& sink) -> bool {
                if (*sent >= s.body.size()) {
                    sink.done();
                    endConnection(index);
                    return true;
                }
                // At most 16 KiB per call, so a 40 000-byte body goes out as 16384, 16384 and 7232
                // bytes.
                const std::size_t n = std::min<std::size_t>(16 * 1024, s.body.size() - *sent);
                if (!sink.write(s.body.data() + *sent, n)) {
                    endConnection(index);
                    return false;
                }
                {
                    std::lock_guard lock(mutex);
                    if (keepBodies)
                        connections[index].body.append(s.body, *sent, n);
                }
                *sent += n;
                if (s.bodyRate > 0) {
                    // The time a byte count is due at the given rate. At bodyRate 32768, the first
                    // 16384 bytes are due 500 ms after the request, and the sleep covers whatever
                    // of that has not yet passed.
                    const auto due = start + std::chrono::milliseconds(*sent * 1000 / s.bodyRate);
                    const auto wait = due - std::chrono::steady_clock::now();
                    if (wait > std::chrono::milliseconds(0)
                        && !sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
                        endConnection(index);
                        return false;
                    }
                }
                return !stoppingNow();
            });
    }

    bool stoppingNow() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

// Builds an SSL server from the shared test certificate when tls is set, and a plain one
// otherwise. Routes are registered before binding so the probe below finds them.
FlvStreamServer::FlvStreamServer(bool tls, int threads) : m_impl(std::make_unique<Impl>())
{
    m_impl->tls = tls;
    if (tls) {
        const TestCert& cert = testCert();
        m_impl->server = std::make_unique<httplib::SSLServer>(cert.certPath.c_str(), cert.keyPath.c_str());
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    // The worker pool has `threads` workers. A stalled or slow stream holds its worker, so more
    // concurrent streams than this make later connections wait.
    m_impl->server->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // One request per connection, so each entry in `connections` stands for its own TCP
    // connection, and a client retry always opens a new one.
    m_impl->server->set_keep_alive_max_count(1);
    // Registered before the catch-all route, so the readiness probe is answered here and never
    // shows up in `connections`.
    m_impl->server->Get("/__ready", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ready", "text/plain");
    });
    m_impl->server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        m_impl->handle(request, response);
    });
    // Binds before the listener thread starts, so port() and url() are valid as soon as the
    // constructor returns.
    m_impl->port = m_impl->server->bind_to_any_port("127.0.0.1");
    m_impl->thread = std::thread([s = m_impl->server.get()] { s->listen_after_bind(); });
    // The server answers only once its workers run; a probe request makes sure of that, so
    // a test's first connection is never left waiting on a slow machine.
    httplib::Client probe(url(""));
    probe.enable_server_certificate_verification(false);
    probe.set_connection_timeout(std::chrono::seconds(1));
    // Tries up to 200 times, 20 ms apart, each with a 1-second connect timeout. If the server
    // never answers, the constructor still returns.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto answer = probe.Get("/__ready"); answer && answer->status == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FlvStreamServer::~FlvStreamServer()
{
    stop();
}

int FlvStreamServer::port() const
{
    return m_impl->port;
}

std::string FlvStreamServer::url(const std::string& path) const
{
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

void FlvStreamServer::setScript(const Script& script)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->script = script;
}

void FlvStreamServer::setScript(const std::string& path, const Script& script)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->pathScripts[path] = script;
}

std::vector<FlvStreamServer::Connection> FlvStreamServer::connections() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

int FlvStreamServer::connectionCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(m_impl->connections.size());
}

std::optional<std::chrono::steady_clock::time_point> FlvStreamServer::latestStart(const std::string& path) const
{
    std::lock_guard lock(m_impl->mutex);
    // Walks from the newest entry, so the latest connection for the path wins.
    for (auto it = m_impl->connections.rbegin(); it != m_impl->connections.rend(); ++it) {
        if (it->path == path)
            return it->accepted;
    }
    return std::nullopt;
}

bool FlvStreamServer::waitForConnections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout,
                                    [&] { return static_cast<int>(m_impl->connections.size()) >= count; });
}

bool FlvStreamServer::waitAllEnded(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    // With no connections at all the predicate holds at once and the wait returns true.
    return m_impl->changed.wait_for(lock, timeout, [&] {
        for (const Connection& c : m_impl->connections) {
            if (!c.ended)
                return false;
        }
        return true;
    });
}

void FlvStreamServer::setKeepBodies(bool keep)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->keepBodies = keep;
}

void FlvStreamServer::releaseStalls()
{
    std::lock_guard lock(m_impl->mutex);
    // Only wakes the waiters; stalled providers decide for themselves by comparing this counter
    // with the value they saw.
    ++m_impl->releaseGeneration;
    m_impl->changed.notify_all();
}

void FlvStreamServer::stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        // A second stop after the listener has been joined does nothing, so the destructor's call
        // after an explicit stop is harmless.
        if (m_impl->stopping && !m_impl->thread.joinable())
            return;
        // Set before the server is stopped, so sleeping and stalled providers wake, return false
        // and release their workers; otherwise server->stop() could wait on them.
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    if (m_impl->server)
        m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FlvStreamServer::makeStream(int tags, std::size_t payload)
{
    std::string out;
    // Pieces 0 to tags inclusive: the header piece plus `tags` media tags, never with frozen time.
    for (int i = 0; i <= tags; ++i)
        out += makePiece(i, payload);
    return out;
}

} // namespace qingtong::test
