/*
 * Runs one room's push connection on a thread of its own: start() launches run(), which calls
 * connectOnce() again and again until the stop flag is raised or the broadcast's end message
 * comes. Each connectOnce builds a fresh request, opens a WebSocket and loops over received
 * frames, decoding them to events, dropping repeated ids, holding gifts in the combiner and
 * handing batches to the sink. It returns after a growing wait when the handshake fails or is
 * refused or the connection breaks, and at once when the connection goes silent. The counters are
 * atomics so figures() can be read from other threads; the last problem text is guarded by its own
 * mutex.
 */
#include "danmaku/DanmakuClient.h"

#include <algorithm>

#include "danmaku/PushUrl.h"
#include "danmaku/WebSocketClient.h"
#include "platform/log.h"

namespace qingtong::danmaku {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Size of the ring of seen message ids; a repeat whose id is more than this many distinct ids back
// is not caught.
constexpr std::size_t kRecentIds = 4096;

// Wall-clock milliseconds, used for the request and for event times; the waits and deadlines use
// the steady clock instead.
std::int64_t unixMsNow()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Doubles `first` once per extra failure, capped at `most`: first 2 s, times 3, most 300 s gives
// 2, 4, 8, so 8 s.
milliseconds doubled(milliseconds first, int times, milliseconds most)
{
    milliseconds delay = first;
    // The loop stops as soon as the cap is reached, so a long run of failures cannot make the
    // delay overflow.
    for (int i = 1; i < times && delay < most; ++i)
        delay *= 2;
    return std::min(delay, most);
}

// Why a handshake was refused, from the answer's status and the service's own headers.
std::string refusalReason(const WebSocketClient::Handshake& answer)
{
    // The HTTP status always leads; each of the two headers is added only when the answer carries
    // it.
    std::string reason = "HTTP " + std::to_string(answer.status);
    for (const char* name : {"handshake-status", "handshake-msg"}) {
        const std::string value = answer.header(name);
        if (!value.empty())
            reason += std::string(", ") + name + " " + log::excerpt(value, 80);
    }
    return reason;
}

} // namespace

// The ring starts as zeros; id 0 is never looked up (events with id 0 skip the check), so zeros
// only mark empty slots.
DanmakuClient::DanmakuClient(ClientOptions options, DanmakuSink& sink)
    : m_options(std::move(options)), m_sink(sink), m_gifts(m_options.giftIdle), m_recentIds(kRecentIds, 0)
{
}

DanmakuClient::~DanmakuClient()
{
    stop();
}

void DanmakuClient::start()
{
    // A second start while the thread exists does nothing; after stop() has joined it, start can
    // launch a new one.
    if (m_thread.joinable())
        return;
    // Lowered again so a client stopped earlier can be started once more.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void DanmakuClient::stop()
{
    // The flag is raised before the join: the socket and waitBeforeRetry both poll it, so the
    // thread leaves its loop and the join returns.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

DanmakuClient::Figures DanmakuClient::figures() const
{
    // Each counter is loaded on its own, so the figures are not one consistent snapshot.
    Figures f;
    f.connections = m_connections;
    f.refusals = m_refusals;
    f.failures = m_failures;
    f.silences = m_silences;
    f.comments = m_comments;
    f.acks = m_acks;
    f.heartbeats = m_heartbeats;
    f.ended = m_ended;
    return f;
}

std::string DanmakuClient::lastProblem() const
{
    const std::lock_guard lock(m_problemMutex);
    return m_lastProblem;
}

void DanmakuClient::run()
{
    log::info("live comments of room {}: connecting to {}", m_options.roomId, log::excerpt(m_options.settings.host));
    while (!m_stop && !m_ended) {
        if (!connectOnce())
            break;
    }
    // Gifts still held by the combiner are flushed once the loop ends, so combos open at a stop or
    // at the broadcast's end still reach the sink.
    std::vector<DanmakuEvent> rest;
    m_gifts.flush(rest);
    deliver(rest);
    log::info("live comments of room {}: {} comments, connection ended{}", m_options.roomId, m_comments.load(),
              m_ended ? " with the broadcast" : "");
}

void DanmakuClient::waitBeforeRetry(milliseconds delay)
{
    // Sleeps in steps of at most 100 ms so a stop ends the wait within about that time; the min
    // keeps the last step from oversleeping the deadline.
    const auto until = Clock::now() + delay;
    while (!m_stop && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(100), until - Clock::now()));
}

void DanmakuClient::deliver(std::vector<DanmakuEvent>& events)
{
    if (events.empty())
        return;
    // Only chat events count towards the comments figure.
    for (const DanmakuEvent& e : events) {
        if (e.kind == DanmakuEvent::Kind::Chat)
            ++m_comments;
    }
    m_sink.onEvents(events);
    // Cleared so the caller can keep filling the same vector.
    events.clear();
}

bool DanmakuClient::connectOnce()
{
    // Built anew for each attempt, with the current time, rather than reused across reconnects.
    const PushRequest request = buildPushRequest(m_options.settings, m_options.roomId, m_options.cookie, unixMsNow());
    WebSocketClient::Options wsOptions;
    wsOptions.connectTimeout = m_options.connectTimeout;
    wsOptions.handshakeTimeout = m_options.connectTimeout;
    wsOptions.proxy = m_options.proxy;
    wsOptions.verifyTls = m_options.verifyTls;
    // With the flag given to it, open and receive give up when a stop is raised (receive then
    // reports Stopped).
    wsOptions.stop = &m_stop;
    WebSocketClient socket(wsOptions);
    WebSocketClient::Handshake answer;
    const auto setProblem = [this](const std::string& problem) {
        const std::lock_guard lock(m_problemMutex);
        m_lastProblem = problem;
    };

    if (!socket.open(request.url, request.headers, answer)) {
        // A stop during the handshake is neither counted nor waited out.
        if (m_stop)
            return false;
        // A nonzero status means the server answered but did not upgrade; status 0 means no HTTP
        // answer came at all, which counts as a failure.
        if (answer.status != 0) {
            // An answer without the upgrade: the service refuses this client (mostly the signature).
            ++m_refusals;
            ++m_refusalsInRow;
            const std::string reason = refusalReason(answer);
            setProblem("refused: " + reason);
            // Refusals start from the longer refusedFirst: with 30 s and a cap of 300 s, five
            // refusals in a row wait 30, 60, 120, 240, then 300 s.
            const milliseconds delay = doubled(m_options.refusedFirst, m_refusalsInRow, m_options.retryMax);
            log::warn("live comments of room {}: the push service refused the connection ({}){}; trying again in {} s",
                      m_options.roomId, reason,
                      request.signed_ ? ""
                                      : " - no signature for this room; one taken from a browser can be pasted into "
                                        "[danmaku] signature of Config.ini",
                      delay.count() / 1000);
            waitBeforeRetry(delay);
        } else {
            ++m_failures;
            ++m_failuresInRow;
            setProblem(answer.error);
            const milliseconds delay = doubled(m_options.retryFirst, m_failuresInRow, m_options.retryMax);
            log::warn("live comments of room {}: no connection to the push service ({}); trying again in {} s",
                      m_options.roomId, answer.error, delay.count() / 1000);
            waitBeforeRetry(delay);
        }
        // True tells run() to try again.
        return !m_stop;
    }

    ++m_connections;
    // Only the refusal streak ends with an upgrade; the failure streak ends only when a message
    // decodes, so connections that upgrade and break before any message keep lengthening the wait.
    m_refusalsInRow = 0;
    log::info("live comments of room {}: connected{}", m_options.roomId, request.signed_ ? " (signed)" : "");
    if (socket.sendBinary(heartbeatFrame()))
        ++m_heartbeats;
    auto lastFrame = Clock::now();
    auto nextHeartbeat = lastFrame + m_options.heartbeat;
    std::vector<DanmakuEvent> batch;
    std::string message;
    for (;;) {
        const auto now = Clock::now();
        const auto silentUntil = lastFrame + m_options.silence;
        // Wakes at the earliest of the next heartbeat, the silence deadline and one second from
        // now, so expired gifts and the checks below run at least once a second even when nothing
        // arrives.
        const auto wakeAt = std::min({nextHeartbeat, silentUntil, now + milliseconds(1000)});
        const auto wait = std::chrono::duration_cast<milliseconds>(wakeAt - now);
        // Clamped to zero when a deadline has already passed.
        const WebSocketClient::Event event = socket.receive(std::max(wait, milliseconds(0)), message);
        if (event == WebSocketClient::Event::Stopped) {
            socket.close();
            return false;
        }
        if (event == WebSocketClient::Event::Closed || event == WebSocketClient::Event::Failed) {
            ++m_failures;
            ++m_failuresInRow;
            setProblem(socket.error());
            const milliseconds delay = doubled(m_options.retryFirst, m_failuresInRow, m_options.retryMax);
            log::warn("live comments of room {}: the connection ended ({}); reconnecting in {} s", m_options.roomId,
                      socket.error(), delay.count() / 1000);
            // Gift combos that have gone idle are delivered before the wait, not held through it.
            m_gifts.expire(unixMsNow(), batch);
            deliver(batch);
            waitBeforeRetry(delay);
            return !m_stop;
        }
        if (event == WebSocketClient::Event::Message) {
            // Any frame, even one that fails to decode, resets the silence deadline.
            lastFrame = Clock::now();
            PushFrame frame;
            std::string error;
            std::string payload;
            PushResponse response;
            if (!decodePushFrame(message, frame, error)) {
                log::debug("live comments of room {}: a frame that is no PushFrame ({})", m_options.roomId, error);
            } else if (frame.payloadType == "msg") {
                if (!framePayload(frame, payload, error) || !decodeResponse(payload, response, error)) {
                    log::debug("live comments of room {}: a message frame that does not decode ({})",
                               m_options.roomId, error);
                } else {
                    // The ack is sent only when the response asks for one, before its messages are
                    // turned into events.
                    if (response.needAck && socket.sendBinary(ackFrame(frame.logId, response.internalExt)))
                        ++m_acks;
                    m_failuresInRow = 0;
                    // All messages of one response share the same arrival time.
                    const std::int64_t arrived = unixMsNow();
                    for (const PushMessage& pushed : response.messages) {
                        if (!isRecordedMethod(pushed.method))
                            continue;
                        DanmakuEvent e;
                        if (!decodeEvent(pushed, e))
                            continue;
                        // Messages without an id are never treated as repeats.
                        if (e.msgId != 0) {
                            if (std::find(m_recentIds.begin(), m_recentIds.end(), e.msgId) != m_recentIds.end())
                                continue;
                            // The ring overwrites its oldest slot, so only the last kRecentIds ids
                            // are remembered.
                            m_recentIds[m_recentNext] = e.msgId;
                            m_recentNext = (m_recentNext + 1) % m_recentIds.size();
                        }
                        e.unixMs = arrived;
                        // The combiner may move finished combos into `batch`; other kinds go to
                        // the batch directly.
                        if (e.kind == DanmakuEvent::Kind::Gift) {
                            m_gifts.add(e, batch);
                        } else {
                            batch.push_back(e);
                            if (e.kind == DanmakuEvent::Kind::End)
                                m_ended = true;
                        }
                    }
                }
            }
        }
        // Runs on every wake, also after a timeout with no message, so idle combos are handed on
        // without waiting for traffic.
        m_gifts.expire(unixMsNow(), batch);
        deliver(batch);
        // The batch holding the End event is delivered first; returning false then makes run()
        // leave its loop.
        if (m_ended) {
            socket.close();
            return false;
        }
        const auto after = Clock::now();
        // Silence ends the connection without a backoff wait: returning true makes run() reconnect
        // at once.
        if (after >= lastFrame + m_options.silence) {
            ++m_silences;
            setProblem("silent");
            log::warn("live comments of room {}: nothing came for {} s; reconnecting", m_options.roomId,
                      m_options.silence.count() / 1000);
            socket.close();
            return !m_stop;
        }
        if (after >= nextHeartbeat) {
            if (socket.sendBinary(heartbeatFrame()))
                ++m_heartbeats;
            // Scheduled from now, not from the missed deadline, so a late wake sends one heartbeat
            // rather than a burst.
            nextHeartbeat = after + m_options.heartbeat;
        }
    }
}

} // namespace qingtong::danmaku
