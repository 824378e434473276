/*
 * Downloads an http, https or rtmp URL with one libcurl easy handle, handing each piece of the
 * body to a caller's sink or straight into a new file. One DownloadState on the stack of
 * urlDownloadToSink lives for the whole transfer. The write callback fills in its byte count and
 * write failure, and the progress callback reads that count to spot stalls and run the caller's
 * check. After curl_easy_perform, libcurl's code and these flags become one DownloadResult. Rtmp
 * is accepted only when the libcurl in use lists it among its protocols.
 */
#include "platform/net/UrlDownload.h"

#include <new>

#include <curl/curl.h>

#include "platform/FileHandle.h"
#include "platform/httpText.h"
#include "platform/net/CurlEasy.h"

namespace qingtong::net {

namespace {

bool curlSupports(const char* protocol)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->protocols)
        return false;
    for (const char* const* p = info->protocols; *p; ++p) {
        if (std::string(*p) == protocol)
            return true;
    }
    return false;
}

// What the callbacks of one download share.
struct DownloadState {
    CURL* handle = nullptr;
    // False for rtmp, where there is no HTTP status to filter bodies by.
    bool http = true;
    const BodySink* sink = nullptr;
    const ProgressCheck* check = nullptr;
    std::chrono::milliseconds stallTimeout{0};
    // Bytes the sink accepted; bytes of dropped non-2xx bodies are not counted.
    std::uint64_t written = 0;
    bool writeFailed = false;
    bool abortedByCheck = false;
    bool stalled = false;
    std::uint64_t lastSeenBytes = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

size_t writeToSink(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<DownloadState*>(user);
    const size_t total = size * count;
    // Redirect and other non-2xx answers also carry bodies. They are consumed, since returning
    // total keeps libcurl going, but never reach the sink.
    if (state->http) {
        long status = 0;
        curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status >= 300)
            return total;  // the body of an answer that carries no stream
    }
    bool kept = false;
    // An exception must not cross libcurl's C callback, so one thrown by the sink counts as a
    // refusal.
    try {
        kept = (*state->sink)(data, total);
    } catch (...) {
        kept = false;
    }
    if (!kept) {
        state->writeFailed = true;
        return 0;  // anything short of total makes libcurl stop with a write error
    }
    state->written += total;
    return total;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* state = static_cast<DownloadState*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Activity means new body bytes reaching the sink, so headers or dropped bodies do not reset
    // the timer. With stallTimeout 60 s and `written` unchanged since time t, the first call at or
    // after t+60 s ends the transfer.
    if (state->written != state->lastSeenBytes) {
        state->lastSeenBytes = state->written;
        state->lastActivity = now;
    }
    // The check runs before the stall test, so when both would stop the transfer, abortedByCheck
    // is set and the result is Aborted rather than Failed.
    if (state->check && *state->check) {
        bool goOn = true;
        try {
            goOn = (*state->check)(state->written);
        } catch (...) {
            goOn = false;
        }
        if (!goOn) {
            state->abortedByCheck = true;
            return 1;
        }
    }
    if (state->stallTimeout.count() > 0 && now - state->lastActivity >= state->stallTimeout) {
        state->stalled = true;
        return 1;
    }
    return 0;
}

} // namespace

bool isDownloadableUrl(const Text& url)
{
    return startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://")
        || startsWithIgnoringAsciiCase(url, "rtmp://");
}

DownloadOutcome urlDownloadToSink(const Text& url, const BodySink& sink, const ProgressCheck& check,
                                  const DownloadOptions& options)
{
    DownloadOutcome outcome;
    // An embedded NUL would cut the URL short when it is passed to libcurl as a C string.
    if (!sink || !isDownloadableUrl(url) || url.find('\0') != Text::npos)
        return outcome;
    const bool isRtmp = startsWithIgnoringAsciiCase(url, "rtmp://");
    if (isRtmp && !curlSupports("rtmp"))
        return outcome;

    try {
        const CurlEasy easy;
        CURL* h = easy.get();
        if (h == nullptr)
            return outcome;

        DownloadState state;
        state.handle = h;
        state.http = !isRtmp;
        state.sink = &sink;
        state.check = &check;
        state.stallTimeout = options.stallTimeout;

        // Only protocols this build supports are listed. Redirects are limited to http and https,
        // so a redirect cannot lead to rtmp or any other scheme.
        std::string allowed = "http,https";
        if (curlSupports("rtmp"))
            allowed += ",rtmp";

        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, allowed.c_str());
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // An HTTP answer of 400 or more fails the transfer. Together with the filter in
        // writeToSink, this means only 2xx bodies are ever written.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connectTimeout.count()));
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeToSink);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
        // Progress calls are off by default; without this the check and the stall timer never run.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.strictTls ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.strictTls ? 2L : 0L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);

        const CURLcode code = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.httpStatus);
        outcome.bytesWritten = state.written;
        outcome.stalled = state.stalled;
        if (code != CURLE_OK)
            outcome.errorText = curl_easy_strerror(code);

        switch (code) {
        case CURLE_OK:
            // Over http and https only a 2xx answer carries the stream; any other final answer
            // (a 3xx that names no target, 204, ...) delivered no recording at all.
            outcome.result = isRtmp || (outcome.httpStatus >= 200 && outcome.httpStatus < 300)
                ? DownloadResult::Completed
                : DownloadResult::Failed;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            // Both the check and the stall timer stop the transfer through the progress callback.
            // Only abortedByCheck tells them apart, so a stall ends as Failed with stalled set.
            outcome.result = state.abortedByCheck ? DownloadResult::Aborted : DownloadResult::Failed;
            break;
        case CURLE_OUT_OF_MEMORY:
            outcome.result = DownloadResult::OutOfMemory;
            break;
        case CURLE_WRITE_ERROR:
            outcome.result = DownloadResult::Failed;
            break;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_BAD_CONTENT_ENCODING:
            // A break before any body byte reached the sink counts as Failed, as nothing was
            // recorded.
            outcome.result = state.written > 0 ? DownloadResult::ConnectionBroke
                                                  : DownloadResult::Failed;
            break;
        default:
            outcome.result = DownloadResult::Failed;
            break;
        }
    } catch (const std::bad_alloc&) {
        outcome.result = DownloadResult::OutOfMemory;
    } catch (...) {
        outcome.result = DownloadResult::Failed;
    }
    return outcome;
}

DownloadOutcome urlDownloadToFile(const Text& url, const std::string& path, const ProgressCheck& check,
                                  const DownloadOptions& options)
{
    if (!isDownloadableUrl(url))
        return {};
    FileHandle file = FileHandle::open(path, OpenMode::CreateNew);
    if (!file.valid())
        return {};
    // The sink passes on the answer of file.write, so a failed write stops the download with
    // CURLE_WRITE_ERROR.
    const BodySink toFile = [&file](const char* data, std::size_t size) { return file.write(data, size); };
    DownloadOutcome outcome = urlDownloadToSink(url, toFile, check, options);
    // When closing fails, a Completed download is reported as Failed; other results are kept as
    // they were.
    if (!file.close() && outcome.result == DownloadResult::Completed)
        outcome.result = DownloadResult::Failed;
    return outcome;
}

} // namespace qingtong::net
