/*
 * Performs one HTTP exchange described by WebRequestParams and writes its outcome back into the
 * same struct. It picks the method, uses the caller's shared request object or one of its own,
 * sets time-outs, proxy and options, completes the header text, sends, and fills returnedHeaders,
 * statusCode and returnedCookies. p.headers and p.cookies are rewritten in place, so the caller
 * sees the completed text afterwards.
 */
#include "webrequest/WebRequest.h"

#include <array>
#include <memory>

#include "platform/gbkText.h"
#include "platform/httpText.h"
#include "platform/net/HttpSession.h"

namespace qingtong {

namespace {

// The methods in the order of their numbers in WebRequestParams::method.
enum class RequestMethod { Get, Post, Head, Put, Options, Delete, Trace, Connect };
// Indexed by RequestMethod's value, so the two must keep the same order.
constexpr std::array<const char*, 8> kRequestMethods = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE",
                                                        "CONNECT"};

// A number outside the table asks for GET.
RequestMethod requestMethodOf(int number)
{
    // For example, 1 gives Post, while -1 or 8 give Get.
    if (number < 0 || number >= static_cast<int>(kRequestMethods.size()))
        return RequestMethod::Get;
    return static_cast<RequestMethod>(number);
}

void setHeaderLine(WebRequestObject& request, const Text& line)
{
    const Text name = headerName(line);
    if (name.empty())
        return;   // a line without a name can not be a header
    request.setRequestHeader(name, headerValue(line));
}

// The cookies a response sets, as "a=1; b=2": the first name=value of each Set-Cookie line.
Text extractReturnedCookies(const Text& returnedHeaders)
{
    Text cookies;
    for (const Text& line : splitText(returnedHeaders, "\r\n")) {
        if (textLeftOf(line, ": ") != "Set-Cookie")
            continue;
        Text piece;
        if (!containsText(line, ";"))
            piece = trimBlanks(replaceAll(line, "Set-Cookie:", "", true));
        else
            piece = trimBlanks(textBetweenMarks(line, "Set-Cookie:", ";"));
        cookies += piece + "; ";
    }
    // Drops the separator left after the last cookie, so "a=1; Path=/" and "b=2" become "a=1;
    // b=2".
    if (cookies.size() >= 2 && cookies.compare(cookies.size() - 2, 2, "; ") == 0)
        cookies.erase(cookies.size() - 2);
    return cookies;
}

} // namespace

Bytes WebRequest(WebRequestParams& p)
{
    // An option left unset counts as on.
    const bool mergeReturned = p.mergeReturnedCookies.value_or(true);
    const bool complete = p.completeHeaders.value_or(true);
    const bool normalise = p.normaliseHeaders.value_or(true);

    const RequestMethod method = requestMethodOf(p.method);
    const Text methodText = kRequestMethods[static_cast<std::size_t>(method)];

    std::unique_ptr<WebRequestObject> own;
    WebRequestObject* request = p.sharedRequest;
    if (request == nullptr) {
        own = std::make_unique<WebRequestObject>();
        request = own.get();
    }

    if (p.timeoutSeconds != -1) {
        // A value of -1 leaves the request's time-outs alone. Otherwise 30 gives 30000 ms for all
        // four, 0 or any other value below 1 gives 15000, and anything above 2000000 is clamped to
        // 2000000000 so the multiplication cannot overflow int.
        const int ms = p.timeoutSeconds >= 1 ? (p.timeoutSeconds > 2000000 ? 2000000000 : p.timeoutSeconds * 1000) : 15000;
        request->setTimeouts(ms, ms, ms, ms);
    }
    request->setProxy(p.proxy.empty() ? WebRequestObject::kProxyDefault : WebRequestObject::kProxyNamed, p.proxy);
    request->open(methodText, p.url);
    if (p.noRedirect)
        request->setOption(WebRequestObject::kOptionEnableRedirects, 0);
    request->setOption(WebRequestObject::kOptionSslErrorIgnoreFlags, net::security::IgnoreAll);

    if (complete) {
        // Each missing header is appended behind a "\r\n", so an empty p.headers ends up starting
        // with an empty line, which the loop below skips.
        if (!containsText(p.headers, "Accept:", true))
            p.headers += "\r\nAccept: */*";
        if (!containsText(p.headers, "Referer:", true))
            p.headers += "\r\nReferer: " + p.url;
        if (!containsText(p.headers, "Accept-Language:", true))
            p.headers += "\r\nAccept-Language: zh-cn";
        if (!containsText(p.headers, "User-Agent:", true))
            p.headers += "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
        if (method == RequestMethod::Post && !containsText(p.headers, "Content-Type:", true))
            p.headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (normalise)
        p.headers = normaliseHeaderCase(p.headers);

    // Proxy credentials go to the proxy only: as the proxy's Basic credentials, never as a
    // header that would also reach the server behind it.
    if (!p.proxy.empty() && !p.proxyUser.empty() && p.proxyMode.value_or(1) == 1)
        request->setProxyCredentials(p.proxyUser, p.proxyPassword);

    if (p.cookies) {
        // A "Cookie:" prefix is removed so the header does not carry its name twice; an empty text
        // still sends an empty Cookie header.
        if (!p.cookies->empty() && containsText(*p.cookies, "Cookie:", true))
            p.cookies = replaceAll(*p.cookies, "Cookie:", "", true);
        request->setRequestHeader("Cookie", *p.cookies);
    }

    // Text without a line break is taken as a single header line.
    if (!containsText(p.headers, "\r\n")) {
        setHeaderLine(*request, p.headers);
    } else {
        for (const Text& line : splitText(p.headers, "\r\n")) {
            if (line.empty())
                continue;
            // A keep-alive Connection line is dropped rather than passed on.
            if (headerName(line) == "Connection" && headerValue(line) == "keep-alive")
                continue;
            setHeaderLine(*request, line);
        }
    }

    // postBytes wins when it is non-empty; otherwise postText is sent.
    request->send(!p.postBytes.empty() ? p.postBytes : toBytes(p.postText));
    // A request object of this call's own goes with the call: its body is moved, not copied.
    Bytes body = own ? request->takeResponseBody() : request->responseBody();
    p.returnedHeaders = request->allResponseHeaders();
    p.statusCode = request->status();

    p.returnedCookies = extractReturnedCookies(p.returnedHeaders);
    // Merged only when the caller gave cookies; otherwise returnedCookies holds just those the
    // response set.
    if (mergeReturned && p.cookies) {
        const Text merged = mergeCookieTexts(*p.cookies, p.returnedCookies);
        p.returnedCookies = merged;
    }
    return body;
}

} // namespace qingtong
